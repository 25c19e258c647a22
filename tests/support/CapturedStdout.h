#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvane {
namespace testing_support {

// Standard output of this process turned into a pipe that the process reads
// itself, buffered as C streams buffer a pipe or a file: whole blocks, not
// lines. What a program's operator would see in a log file shows in Text()
// at once; what the library holds back does not. Meant for a child process
// (ExpectScenarioInChild), which never gets its standard output back.
class CapturedStdout {
public:
    CapturedStdout()
    {
        std::fflush(stdout);
        int ends[2];
        if (pipe(ends) != 0) {
            return;
        }
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        // Large enough for everything a test prints: the writer never blocks.
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        m_ReadEnd = ends[0];
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    }

    bool Ok() const { return m_ReadEnd >= 0; }

    // Everything that reached the pipe so far.
    const std::string& Text()
    {
        char chunk[4096];
        ssize_t got = 0;
        while (m_ReadEnd >= 0 && (got = read(m_ReadEnd, chunk, sizeof chunk)) > 0) {
            m_Text.append(chunk, static_cast<size_t>(got));
        }
        return m_Text;
    }

    // How often text reached the pipe so far.
    size_t Count(const std::string& text)
    {
        size_t count = 0;
        const std::string& all = Text();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    bool Has(const std::string& text) { return Count(text) != 0; }

private:
    int m_ReadEnd = -1;
    std::string m_Text;
};

} // namespace testing_support
} // namespace corvane
