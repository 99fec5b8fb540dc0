// Process plumbing for the tests: starts the program under test as its own process, the way a
// user or a script would, talks to it through pipes or a pseudo-terminal, and reads what it
// shows. Every read and wait has a time limit, so a hang fails a test instead of stalling the
// suite. Each platform has its backend, chosen at build time: POSIX calls or Win32 calls.

#ifndef RANGED_FOR_TESTS_HARNESS_HPP
#define RANGED_FOR_TESTS_HARNESS_HPP

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous for a program that does almost nothing.
constexpr auto runLimit = 10s;

// `text` with every "\n" as the program writes it to a pipe or file: "\r\n" on Windows, whose
// text streams translate line ends, "\n" elsewhere.
std::string asWritten(std::string_view text);

// Whether `path` can be opened for writing here (devices such as /dev/full are not everywhere).
bool canWrite(const char* path);

// Why this build of the suite cannot start the program on a terminal; empty where it can.
std::string_view noTerminal();

#ifdef _WIN32
// The command line that starts `words` (the program first), quoted so that the Microsoft C
// runtime's parser hands the program exactly those words. UTF-8, as the words are.
std::string commandLine(const std::vector<std::string>& words);
// UTF-8 text as the UTF-16 that Windows' wide calls take.
std::wstring widen(std::string_view text);
#endif

// Where a piped run's standard output goes.
enum class Output {
    Captured,  // a pipe the test reads
    DiskFull,  // /dev/full: every write fails as on a full disk
    Closed,    // no standard output at all
};

// What the program's SIGPIPE is at start: the platform's default (ending the process when it
// writes to a pipe nobody reads), or ignored, as some parent processes leave it. Windows has no
// SIGPIPE: there such a write always fails, as with the signal ignored.
enum class SigPipe { Default, Ignored };

struct Options {
    std::vector<std::string> args;  // command-line arguments after the program's name
    bool inputClosed = false;       // start with no standard input at all
    Output output = Output::Captured;
    SigPipe sigPipe = SigPipe::Default;
};

// One run of the program that a test talks to while it goes on. What it has "shown" is, on
// pipes, every byte written to standard output; on a terminal, the text of the screen, one row
// a line, as a user reads it (the terminal's own line ends, CR LF, are not text).
// A run still going when the session ends is killed.
class Session {
public:
    // Standard input a pipe the test writes to, standard error a pipe, standard output as
    // `options` says.
    static Session onPipes(const Options& options = {});
    // All three standard streams on one pseudo-terminal with an ordinary interactive line
    // discipline, as in a shell. Only where noTerminal() is empty.
    static Session onTerminal();

    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Reads until what has been shown ends with `ending`, the output ends, or `runLimit`
    // passes; returns all that has been shown so far.
    std::string readThrough(std::string_view ending);
    // Reads until the output ends or `period` passes; returns all that has been shown so far.
    std::string readFor(Clock::duration period = runLimit);
    // Types on the terminal, or writes to the input pipe. A program that ends, or closes its
    // input, before taking all of `keys` is no failure here: its output and status tell.
    void type(std::string_view keys);
    // Ends standard input (pipes only).
    void closeInput();
    // The test stops reading standard output and closes its end, as a reader that goes away.
    void stopReading();

    [[nodiscard]] bool running();
    // The exit status as a shell shows it: the exit code, or 128 plus the signal that ended
    // the run; nullopt if the program still runs after `runLimit`.
    std::optional<int> wait();
    // Everything written to standard error, read to its end. On a terminal it shares the
    // screen and is part of what has been shown, so this is empty.
    std::string errors();

private:
    struct Parts;  // the backend's own: the run and the test's ends of its streams
    explicit Session(std::unique_ptr<Parts> parts);
    // Reads standard output until what has been shown satisfies `done`, the output ends, or
    // `deadline` passes; returns all that has been shown so far.
    std::string readOutput(Clock::time_point deadline,
                           const std::function<bool(const std::string& shown)>& done);
    std::unique_ptr<Parts> parts_;
};

struct Result {
    std::string out;
    std::string err;
    std::optional<int> status;
};

// Runs the program on pipes to the end, with `input` written to its standard input, which is
// then closed (nullopt: no standard input at all).
Result run(const std::vector<std::string>& args, const std::optional<std::string>& input,
           Output output = Output::Captured);

}  // namespace harness

#endif
