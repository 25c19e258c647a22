#pragma once

// Marks the classes, functions and data of the application interface. The
// library is built with hidden visibility, so everything without this mark
// stays internal to libcorvane.so.
#define CORVANE_API __attribute__((visibility("default")))
