// The harness on POSIX systems: posix_spawn, pipes, a pseudo-terminal, select and waitpid.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The process environment, which not every system's <unistd.h> declares.
extern char** environ;  // NOLINT(readability-redundant-declaration, *-non-const-global-variables)

namespace harness {
namespace {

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

// Marks the descriptor close-on-exec, so that only the streams handed over on purpose reach the
// program. The test runner may itself start with 0, 1 or 2 closed; a new descriptor landing there
// would be mistaken for one of the program's standard streams, so it is moved higher up.
Fd forTests(int fd)
{
    if (fd < 0) {
        return Fd(fd);
    }
    if (fd > STDERR_FILENO) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // NOLINT(*-vararg): POSIX call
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
    if (::pipe(fds.data()) != 0) {
        ADD_FAILURE() << "pipe failed, errno " << errno;
    }
    return {forTests(fds[0]), forTests(fds[1])};
}

// The test's own ends never block, so that a read or write is only ever attempted once the
// descriptor is ready, and a spurious wake-up costs a retry, not a hang.
void neverBlock(const Fd& fd)
{
    // NOLINTNEXTLINE(*-vararg, *-signed-bitwise): POSIX calls
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

enum class Ready { ToRead, ToWrite };

// Waits until `fd` is ready, or has an error or hang-up to report; false if the deadline passes
// first. select, not poll: macOS's poll does not support devices, and a terminal is one.
bool ready(int fd, Ready what, Clock::time_point deadline)
{
    if (fd >= FD_SETSIZE) {
        ADD_FAILURE() << "descriptor " << fd << " is beyond what select can wait for";
        return false;
    }
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left <= 0us) {
            return false;
        }
        timeval timeout{};
        timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1'000'000);
        timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1'000'000);
        fd_set waiting{};
        FD_ZERO(&waiting);
        FD_SET(fd, &waiting);
        fd_set* const toRead = what == Ready::ToRead ? &waiting : nullptr;
        fd_set* const toWrite = what == Ready::ToWrite ? &waiting : nullptr;
        const int count = ::select(fd + 1, toRead, toWrite, nullptr, &timeout);
        if (count > 0) {
            return true;
        }
        if (count < 0 && errno != EINTR && errno != EAGAIN) {
            ADD_FAILURE() << "select failed, errno " << errno;
            return false;
        }
    }
}

// The screen's rows, one a line, after `bytes` were written to an empty terminal: a carriage
// return takes the cursor back to the start of its row, a line feed down to the next one, and
// anything else is a character written at the cursor.
std::string screenText(std::string_view bytes)
{
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (const char byte : bytes) {
        if (byte == '\r') {
            column = 0;
        } else if (byte == '\n') {
            if (++row == rows.size()) {
                rows.emplace_back();
            }
        } else {
            std::string& line = rows[row];
            if (line.size() <= column) {
                line.resize(column + 1, ' ');
            }
            line[column++] = byte;
        }
    }
    std::string text = rows.front();
    for (std::size_t next = 1; next < rows.size(); ++next) {
        text += '\n';
        text += rows[next];
    }
    return text;
}

// A program may end, or close its input, before taking all of `text`: that is its own behaviour,
// for its output and status to show, so the rest is dropped without a failure. One that neither
// reads nor ends within `runLimit` fails the case.
void writeAll(int fd, std::string_view text)
{
    const auto deadline = Clock::now() + runLimit;
    while (!text.empty()) {
        if (!ready(fd, Ready::ToWrite, deadline)) {
            ADD_FAILURE() << "the program took no input for " << runLimit.count() << " s";
            return;
        }
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (written < 0 && errno == EPIPE) {
            return;
        }
        ASSERT_GT(written, 0) << "write to the program failed, errno " << errno;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Appends what arrives on `fd` to `text` until `done()` holds, the writer goes away or the
// deadline passes. A pseudo-terminal may report its far end going away as EIO.
template <typename Done>
void readUntil(int fd, std::string& text, Clock::time_point deadline, Done done)
{
    while (fd >= 0 && !done()) {
        if (!ready(fd, Ready::ToRead, deadline)) {
            return;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// What the program gets as a standard stream: a descriptor to copy in, a file to open, or
// nothing at all (the stream is closed).
struct Stream {
    int fd = -1;
    const char* path = nullptr;
    int flags = 0;
};

// Starts the program under test and returns its process id, or -1.
pid_t start(const std::vector<std::string>& args, const std::array<Stream, 3>& streams,
            SigPipe sigPipe)
{
    std::vector<std::string> words{RANGED_FOR_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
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
        } else if (::fcntl(target, F_GETFD) != -1) {  // NOLINT(*-vararg): POSIX call
            // Only an open descriptor: macOS fails the whole spawn on closing one that is not.
            posix_spawn_file_actions_addclose(&actions, target);
        }
    }

    // The suite itself ignores SIGPIPE, so that writing to a program that has gone away fails a
    // test instead of ending the suite. An ignored signal stays ignored across exec, so the
    // program gets the platform's default back unless the case asks otherwise.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes{};
    posix_spawnattr_init(&attributes);
    if (sigPipe == SigPipe::Default) {
        sigset_t defaults{};
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << argv.front() << ", error " << failed;
        return -1;
    }
    return pid;
}

}  // namespace

bool canWrite(const char* path)
{
    return ::access(path, W_OK) == 0;
}

std::string_view noTerminal()
{
    return {};
}

struct Session::Parts {
    Fd input;   // the program's standard input: the pipe's write end, or the terminal
    Fd output;  // the program's standard output: the pipe's read end, or the terminal
    Fd errors;  // the program's standard error: the pipe's read end; on a terminal, none
    bool terminal = false;
    std::string raw;  // every byte read from `output`
    pid_t pid = -1;
    std::optional<int> status;

    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    Parts(Parts&&) = delete;
    Parts& operator=(Parts&&) = delete;
    // A run still going when its session ends, or is replaced, goes with it.
    ~Parts()
    {
        if (pid > 0 && !reap(WNOHANG)) {
            ::kill(pid, SIGKILL);
            reap(0);
        }
    }

    [[nodiscard]] std::string shown() const { return terminal ? screenText(raw) : raw; }

    bool reap(int options)
    {
        if (pid <= 0 || status) {
            return status.has_value();
        }
        int waitStatus = 0;
        if (::waitpid(pid, &waitStatus, options) != pid) {
            return false;
        }
        status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
        return true;
    }
};

Session::Session(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Session Session::onPipes(const Options& options)
{
    auto parts = std::make_unique<Parts>();
    Pipe toProgram = makePipe();
    Pipe fromProgram = makePipe();
    Pipe errors = makePipe();

    std::array<Stream, 3> streams{};
    streams[0].fd = options.inputClosed ? -1 : toProgram.read.get();
    if (options.output == Output::Captured) {
        streams[1].fd = fromProgram.write.get();
    } else if (options.output == Output::DiskFull) {
        streams[1].path = "/dev/full";
        streams[1].flags = O_WRONLY;
    }
    streams[2].fd = errors.write.get();
    parts->pid = start(options.args, streams, options.sigPipe);

    // The program holds its own copies; the test keeps only the far ends.
    parts->input = std::move(toProgram.write);
    parts->output = std::move(fromProgram.read);
    parts->errors = std::move(errors.read);
    if (options.inputClosed) {
        parts->input.reset();
    }
    neverBlock(parts->input);
    neverBlock(parts->output);
    neverBlock(parts->errors);
    return Session(std::move(parts));
}

Session Session::onTerminal()
{
    auto parts = std::make_unique<Parts>();
    parts->terminal = true;
    Fd terminal = forTests(::posix_openpt(O_RDWR | O_NOCTTY));
    if (terminal.get() < 0 || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) {
        ADD_FAILURE() << "no pseudo-terminal, errno " << errno;
        return Session(std::move(parts));
    }
    const char* const screenName = ::ptsname(terminal.get());
    // NOLINTNEXTLINE(*-vararg): POSIX call
    Fd screen = forTests(screenName == nullptr ? -1 : ::open(screenName, O_RDWR | O_NOCTTY));
    if (screen.get() < 0) {
        ADD_FAILURE() << "cannot open the terminal's far end, errno " << errno;
        return Session(std::move(parts));
    }

    // An ordinary interactive line discipline, whatever the system's defaults.
    termios mode{};
    if (::tcgetattr(screen.get(), &mode) == 0) {
        mode.c_lflag |= ICANON | ECHO;
        mode.c_iflag |= ICRNL;
        mode.c_oflag |= OPOST | ONLCR;
        ::tcsetattr(screen.get(), TCSANOW, &mode);
    }

    const Stream onScreen{screen.get()};
    parts->pid = start({}, {onScreen, onScreen, onScreen}, SigPipe::Default);
    parts->output = std::move(terminal);
    // One open terminal: the copy shares its non-blocking mode.
    parts->input =
        Fd(::fcntl(parts->output.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));  // NOLINT(*-vararg)
    neverBlock(parts->output);
    return Session(std::move(parts));
}

std::string Session::readOutput(Clock::time_point deadline,
                                const std::function<bool(const std::string& shown)>& done)
{
    readUntil(parts_->output.get(), parts_->raw, deadline,
              [this, &done] { return done(parts_->shown()); });
    return parts_->shown();
}

void Session::type(std::string_view keys)
{
    writeAll(parts_->input.get(), keys);
}

void Session::closeInput()
{
    parts_->input.reset();
}

void Session::stopReading()
{
    parts_->output.reset();
}

bool Session::running()
{
    return parts_->pid > 0 && !parts_->reap(WNOHANG);
}

std::optional<int> Session::wait()
{
    const auto deadline = Clock::now() + runLimit;
    while (parts_->pid > 0 && !parts_->reap(WNOHANG) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return parts_->status;
}

std::string Session::errors()
{
    std::string text;
    readUntil(parts_->errors.get(), text, Clock::now() + runLimit, [] { return false; });
    return text;
}

}  // namespace harness
