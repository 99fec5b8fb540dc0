// Runs the built program as its own process, the way a user or a script would, and checks
// what comes out: the transcript, the wait for input, and the exit status.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous for a program that does almost nothing; a hang fails instead of stalling the suite.
constexpr auto runLimit = 10s;
// How long to watch for output that must not come while the program waits.
constexpr auto quietPeriod = 300ms;

const std::string listShown = "Working with Ranged For Loops\n"
                              "\n"
                              "I will add up these numbers to get a sum for you. Press any key.\n"
                              "\n"
                              "12\n14\n23\n45\n55\n67\n90\n92\n213\n654\n";
const std::string totalShown = "\n\nThe grand total of your numbers is 1265\n";
const std::string transcript = listShown + totalShown;

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// The test runner may itself start with 0, 1 or 2 closed; a new descriptor landing there would
// be mistaken for one of the child's standard streams.
Fd aboveStdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) {
        return Fd(fd);
    }
    const Fd original(fd);  // closed once it has been copied higher up
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));  // NOLINT(*-vararg): POSIX call
}

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed, errno " << errno;
    }
    return {aboveStdio(fds[0]), aboveStdio(fds[1])};
}

void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const std::string_view rest = std::string_view(text).substr(done);
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(written, 0) << "write to the program failed, errno " << errno;
        done += static_cast<std::size_t>(written);
    }
}

// Reads from fd until `done` says the text so far is enough, the writer goes away, or the
// deadline passes. A pseudo-terminal reports its far end going away as EIO.
template <typename Done>
std::string readUntil(int fd, Clock::time_point deadline, Done done)
{
    std::string text;
    while (!done(text)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

std::string readToEnd(int fd)
{
    return readUntil(fd, Clock::now() + runLimit, [](const std::string&) { return false; });
}

std::string readFor(int fd, Clock::duration period)
{
    return readUntil(fd, Clock::now() + period, [](const std::string&) { return false; });
}

std::string readThrough(int fd, const std::string& ending)
{
    return readUntil(fd, Clock::now() + runLimit, [&ending](const std::string& text) {
        return text.size() >= ending.size() &&
               text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
    });
}

// What the child gets as its standard streams: a descriptor to copy in, a file to open, or
// nothing at all (the stream is closed).
struct Stream {
    int fd = -1;
    const char* path = nullptr;
    int flags = 0;
};

// One run of the program. A run still going when the object dies is killed, so a failed
// assertion never leaves a waiting program behind.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::array<Stream, 3>& streams)
    {
        std::vector<std::string> argvText{RANGED_FOR_PROGRAM};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(argvText.size() + 1);
        for (std::string& arg : argvText) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions{};
        posix_spawn_file_actions_init(&actions);
        for (int target = 0; target < 3; ++target) {
            const Stream& stream = streams.at(static_cast<std::size_t>(target));
            if (stream.path != nullptr) {
                posix_spawn_file_actions_addopen(&actions, target, stream.path, stream.flags, 0);
            } else if (stream.fd >= 0) {
                posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
            } else {
                posix_spawn_file_actions_addclose(&actions, target);
            }
        }
        // The program must see the platform's default for SIGPIPE, whatever the runner set.
        posix_spawnattr_t attributes{};
        posix_spawnattr_init(&attributes);
        sigset_t defaults{};
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        const int failed =
            posix_spawn(&pid_, argv.front(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << argv.front() << ", error " << failed;
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program(Program&&) = delete;
    Program& operator=(Program&&) = delete;
    ~Program()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] bool running() { return pid_ > 0 && !status_ && !reap(WNOHANG); }

    // The exit status as a shell shows it: the exit code, or 128 plus the signal that ended it;
    // nullopt if the program is still running at the deadline.
    std::optional<int> wait()
    {
        const auto deadline = Clock::now() + runLimit;
        while (pid_ > 0 && !status_ && !reap(WNOHANG) && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

private:
    bool reap(int options)
    {
        int raw = 0;
        if (::waitpid(pid_, &raw, options) != pid_) {
            return false;
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Result {
    std::string out;
    std::string err;
    std::optional<int> status;
};

enum class Output { Captured, DiskFull, Closed };

// Runs the program to the end with `input` already waiting on standard input (nullopt: standard
// input closed).
Result run(const std::vector<std::string>& args, const std::optional<std::string>& input,
           Output output = Output::Captured)
{
    Pipe toProgram = makePipe();
    Pipe fromProgram = makePipe();
    Pipe errors = makePipe();
    if (input) {
        // Small enough for the pipe's buffer, so it is all there before the program starts.
        writeAll(toProgram.write.get(), *input);
    }
    toProgram.write.reset();

    std::array<Stream, 3> streams{};
    streams[0].fd = input ? toProgram.read.get() : -1;
    if (output == Output::Captured) {
        streams[1].fd = fromProgram.write.get();
    } else if (output == Output::DiskFull) {
        streams[1].path = "/dev/full";
        streams[1].flags = O_WRONLY;
    }
    streams[2].fd = errors.write.get();

    Program program(args, streams);
    toProgram.read.reset();
    fromProgram.write.reset();
    errors.write.reset();

    Result result;
    result.out = readToEnd(fromProgram.read.get());
    result.err = readToEnd(errors.read.get());
    result.status = program.wait();
    return result;
}

struct TranscriptCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
};

class Transcript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, IsExactAndEndsWithStatusZero)
{
    const Result result = run(GetParam().args, GetParam().input);
    EXPECT_EQ(result.out, transcript);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    InputsAndArguments, Transcript,
    testing::Values(TranscriptCase{"EmptyInput", {}, ""},
                    TranscriptCase{"ThreeLettersAndNewline", {}, "abc\n"},
                    TranscriptCase{"InputWithoutNewline", {}, "q"},
                    TranscriptCase{"InputClosed", {}, std::nullopt},
                    TranscriptCase{"Options", {"--help", "-v", "--version"}, ""},
                    TranscriptCase{"NumbersAndPaths", {"42", "-1", "/dev/null", "../x"}, "abc\n"},
                    TranscriptCase{"EmptyAndOddArguments", {"", " ", "a b", "\xc3\xbc\t*"}, ""},
                    TranscriptCase{"ManyArguments", std::vector<std::string>(500, "arg"), ""}),
    [](const testing::TestParamInfo<TranscriptCase>& testCase) {
        return std::string(testCase.param.name);
    });

// Nothing past the list appears until a line arrives; then the total follows and the run ends.
TEST(Wait, PipeHoldsTheProgramAfterTheListUntilALineArrives)
{
    Pipe toProgram = makePipe();
    Pipe fromProgram = makePipe();
    Pipe errors = makePipe();
    Program program({}, {Stream{toProgram.read.get()}, Stream{fromProgram.write.get()},
                         Stream{errors.write.get()}});
    toProgram.read.reset();
    fromProgram.write.reset();
    errors.write.reset();

    EXPECT_EQ(readThrough(fromProgram.read.get(), "654\n"), listShown);
    EXPECT_EQ(readFor(fromProgram.read.get(), quietPeriod), "");
    ASSERT_TRUE(program.running());

    writeAll(toProgram.write.get(), "go\n");
    EXPECT_EQ(readToEnd(fromProgram.read.get()), totalShown);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(readToEnd(errors.read.get()), "");
}

// A terminal hands over input a line at a time: a key alone does not end the wait, Enter does.
TEST(Wait, TerminalShowsTheListAndWaitsForEnter)
{
    Fd terminal = aboveStdio(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(terminal.get(), 0) << "no pseudo-terminal, errno " << errno;
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    const char* const screenName = ::ptsname(terminal.get());
    ASSERT_NE(screenName, nullptr);
    Fd screen = aboveStdio(
        ::open(screenName, O_RDWR | O_NOCTTY | O_CLOEXEC));  // NOLINT(*-vararg): POSIX call
    ASSERT_GE(screen.get(), 0);

    // An ordinary interactive line discipline, whatever the system's defaults.
    termios mode{};
    ASSERT_EQ(::tcgetattr(screen.get(), &mode), 0);
    mode.c_lflag |= ICANON | ECHO;
    mode.c_iflag |= ICRNL;
    mode.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(::tcsetattr(screen.get(), TCSANOW, &mode), 0);

    Program program({}, {Stream{screen.get()}, Stream{screen.get()}, Stream{screen.get()}});
    screen.reset();

    // The terminal shows each newline as carriage return and line feed.
    std::string listOnScreen;
    for (const char shown : listShown) {
        listOnScreen += shown == '\n' ? std::string("\r\n") : std::string(1, shown);
    }
    EXPECT_EQ(readThrough(terminal.get(), "654\r\n"), listOnScreen);

    writeAll(terminal.get(), "x");
    EXPECT_EQ(readFor(terminal.get(), quietPeriod), "x");  // only the echo
    ASSERT_TRUE(program.running());

    writeAll(terminal.get(), "\r");
    EXPECT_EQ(readToEnd(terminal.get()), "\r\n\r\n\r\nThe grand total of your numbers is 1265\r\n");
    EXPECT_EQ(program.wait(), 0);
}

class LostOutput : public testing::TestWithParam<Output> {};

// A script must be able to tell that the transcript never arrived.
TEST_P(LostOutput, FailsWithStatusOneAndSaysWhy)
{
    const Result result = run({}, "abc\n", GetParam());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ranged-for: write error on standard output\n");
}

INSTANTIATE_TEST_SUITE_P(Stdout, LostOutput, testing::Values(Output::DiskFull, Output::Closed),
                         [](const testing::TestParamInfo<Output>& testCase) {
                             return std::string(testCase.param == Output::DiskFull ? "DiskFull"
                                                                                   : "Closed");
                         });

}  // namespace
