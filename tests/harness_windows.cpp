// The harness on Windows: CreateProcessW with anonymous pipes, PeekNamedPipe and
// WaitForSingleObject.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include <windows.h>

namespace harness {
namespace {

// How often a read or a wait looks again; Windows' anonymous pipes cannot be polled.
constexpr DWORD pollMilliseconds = 5;

// The most handed to one write to the program's input.
constexpr DWORD largestPiece = 1 << 16;

// The longest command line CreateProcessW takes, its terminating null included.
constexpr std::size_t commandLineLimit = 32767;

// Owns one handle; null stands for none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    void reset()
    {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

struct Pipe {
    Handle read;
    Handle write;
};

// A pipe that no program inherits; the end handed to the program is made inheritable on its own.
Pipe makePipe()
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (::CreatePipe(&read, &write, nullptr, 0) == FALSE) {
        ADD_FAILURE() << "CreatePipe failed, error " << ::GetLastError();
    }
    return {Handle(read), Handle(write)};
}

// The test's end of the program's input never waits, so that a write to a program that stops
// reading fails the case once `runLimit` has passed instead of hanging it. The wait mode belongs
// to this handle alone: the program's own end, the read handle it inherits, still waits for input.
void neverWait(const Handle& handle)
{
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (handle.get() != nullptr &&
        ::SetNamedPipeHandleState(handle.get(), &mode, nullptr, nullptr) == FALSE) {
        ADD_FAILURE() << "SetNamedPipeHandleState failed, error " << ::GetLastError();
    }
}

HANDLE inheritable(const Handle& handle)
{
    if (handle.get() != nullptr &&
        ::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == FALSE) {
        ADD_FAILURE() << "SetHandleInformation failed, error " << ::GetLastError();
    }
    return handle.get();
}

// An existing file or device opened for writing; null if there is none.
Handle openForWriting(const char* path)
{
    return Handle(::CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Starts the program under test with `streams` as its standard input, output and error (null:
// none) and returns its process handle. Only those handles are inherited, through an explicit
// list: the suite's other handles, and the far ends of the program's own pipes, stay out of it.
Handle start(const std::vector<std::string>& args, const std::array<HANDLE, 3>& streams)
{
    std::vector<std::string> words{RANGED_FOR_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::wstring line = widen(commandLine(words));
    if (line.size() >= commandLineLimit) {
        ADD_FAILURE() << "a command line of " << line.size() << " characters is too long";
        return {};
    }
    const std::wstring program = widen(RANGED_FOR_PROGRAM);

    // Windows refuses a list with a null handle or the same handle twice.
    std::vector<HANDLE> inherited;
    for (HANDLE stream : streams) {
        if (stream != nullptr &&
            std::find(inherited.begin(), inherited.end(), stream) == inherited.end()) {
            inherited.push_back(stream);
        }
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = static_cast<DWORD>(sizeof(startup));
    // Always set: a stream left out would be the suite's own.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0];
    startup.StartupInfo.hStdOutput = streams[1];
    startup.StartupInfo.hStdError = streams[2];

    // The list's size is asked first, then the list is made in a buffer of that size.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::byte> storage(size);
    // NOLINTNEXTLINE(*-reinterpret-cast): the list is opaque, made by Windows in this buffer
    auto* const attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const bool listed =
        !inherited.empty() && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) != FALSE;
    if (listed) {
        if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        inherited.data(), inherited.size() * sizeof(HANDLE),
                                        nullptr, nullptr) == FALSE) {
            ADD_FAILURE() << "UpdateProcThreadAttribute failed, error " << ::GetLastError();
        }
        startup.lpAttributeList = attributes;
    }

    // No console for the program. A console program started by a suite that has no console
    // gets a new one, and Windows fills each standard handle left null with that console's;
    // detached, it gets none, and a null handle stays null.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, listed ? TRUE : FALSE,
                         flags, nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    if (listed) {
        ::DeleteProcThreadAttributeList(attributes);
    }
    if (started == FALSE) {
        ADD_FAILURE() << "cannot start " << RANGED_FOR_PROGRAM << ", error " << error;
        return {};
    }
    ::CloseHandle(process.hThread);
    return Handle(process.hProcess);
}

DWORD millisecondsUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Appends what arrives on `pipe` to `text` until `done()` holds, the writer goes away or the
// deadline passes. Only what the pipe already holds is read, so a read never blocks.
template <typename Done>
void readUntil(HANDLE pipe, std::string& text, Clock::time_point deadline, Done done)
{
    while (pipe != nullptr && !done()) {
        DWORD waiting = 0;
        if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) == FALSE) {
            return;  // the writer has gone and everything it wrote has been read
        }
        if (waiting == 0) {
            if (Clock::now() >= deadline) {
                return;
            }
            ::Sleep(pollMilliseconds);
            continue;
        }
        std::array<char, 4096> buffer{};
        DWORD got = 0;
        const DWORD wanted = std::min(waiting, static_cast<DWORD>(buffer.size()));
        if (::ReadFile(pipe, buffer.data(), wanted, &got, nullptr) == FALSE || got == 0) {
            return;
        }
        text.append(buffer.data(), got);
    }
}

// One word as the C runtime reads it back: as it is, when it has nothing to protect; otherwise
// in quotes, where a quote is escaped with a backslash and so is each backslash before a quote
// (or before the closing one). Backslashes anywhere else stand for themselves.
std::string commandLineWord(std::string_view word)
{
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(word);
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char character : word) {
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        text.append(character == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        text += character;
        backslashes = 0;
    }
    text.append(2 * backslashes, '\\');
    text += '"';
    return text;
}

}  // namespace

std::wstring widen(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int wideSize =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wideSize <= 0) {
        ADD_FAILURE() << "not UTF-8: " << text;
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wideSize);
    return wide;
}

std::string commandLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) {
        if (line.empty()) {
            // The program's own name is read by simpler rules: up to the next quote, with no
            // escapes. A Windows path holds no quote, so plain quotes always keep it whole.
            line = '"' + word + '"';
        } else {
            line += ' ' + commandLineWord(word);
        }
    }
    return line;
}

bool canWrite(const char* path)
{
    return openForWriting(path).get() != nullptr;
}

std::string_view noTerminal()
{
    return "the Windows build of the suite starts the program on pipes only: its wait on a "
           "console is not tested";
}

struct Session::Parts {
    Handle input;   // the write end of the program's standard input
    Handle output;  // the read end of its standard output
    Handle errors;  // the read end of its standard error
    Handle process;
    std::string raw;  // every byte read from `output`
    std::optional<int> status;

    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    Parts(Parts&&) = delete;
    Parts& operator=(Parts&&) = delete;
    // A run still going when its session ends, or is replaced, goes with it.
    ~Parts()
    {
        if (process.get() != nullptr && !reap(0)) {
            ::TerminateProcess(process.get(), 1);
            reap(millisecondsUntil(Clock::now() + runLimit));
        }
    }

    // Whether the run has ended within `milliseconds`; its exit code is kept once it has.
    bool reap(DWORD milliseconds)
    {
        if (process.get() == nullptr || status) {
            return status.has_value();
        }
        DWORD code = 0;
        if (::WaitForSingleObject(process.get(), milliseconds) != WAIT_OBJECT_0 ||
            ::GetExitCodeProcess(process.get(), &code) == FALSE) {
            return false;
        }
        status = static_cast<int>(code);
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

    Handle file;
    std::array<HANDLE, 3> streams{};
    if (!options.inputClosed) {
        streams[0] = inheritable(toProgram.read);
    }
    if (options.output == Output::Captured) {
        streams[1] = inheritable(fromProgram.write);
    } else if (options.output == Output::DiskFull) {
        file = openForWriting("/dev/full");
        streams[1] = inheritable(file);
    }
    streams[2] = inheritable(errors.write);
    parts->process = start(options.args, streams);

    // The program holds its own copies; the test keeps only the far ends.
    parts->input = std::move(toProgram.write);
    parts->output = std::move(fromProgram.read);
    parts->errors = std::move(errors.read);
    if (options.inputClosed) {
        parts->input.reset();
    }
    neverWait(parts->input);
    return Session(std::move(parts));
}

Session Session::onTerminal()
{
    ADD_FAILURE() << noTerminal();
    return Session(std::make_unique<Parts>());
}

std::string Session::readOutput(Clock::time_point deadline,
                                const std::function<bool(const std::string& shown)>& done)
{
    readUntil(parts_->output.get(), parts_->raw, deadline,
              [this, &done] { return done(parts_->raw); });
    return parts_->raw;
}

// The documentation has a write that must not wait put in what the pipe has room for, but Windows,
// and wine, put in nothing unless all of it fits: a piece that went nowhere is halved, down to one
// byte, before the pipe is taken to be full and looked at again later.
// A program may end, or close its input, before taking all of `keys`: that is its own behaviour,
// for its output and status to show, so the rest is dropped without a failure.
void Session::type(std::string_view keys)
{
    const auto deadline = Clock::now() + runLimit;
    DWORD piece = largestPiece;
    while (!keys.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(keys.size(), piece));
        if (::WriteFile(parts_->input.get(), keys.data(), size, &written, nullptr) == FALSE) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE) {
                ADD_FAILURE() << "write to the program failed, error " << error;
            }
            return;
        }
        if (written > 0) {
            keys.remove_prefix(written);
            if (written == size) {
                piece = std::min(2 * piece, largestPiece);
            }
        } else if (piece > 1) {
            piece /= 2;
        } else if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the program took no input for " << runLimit.count() << " s";
            return;
        } else {
            ::Sleep(pollMilliseconds);
        }
    }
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
    return parts_->process.get() != nullptr && !parts_->reap(0);
}

std::optional<int> Session::wait()
{
    parts_->reap(millisecondsUntil(Clock::now() + runLimit));
    return parts_->status;
}

std::string Session::errors()
{
    std::string text;
    readUntil(parts_->errors.get(), text, Clock::now() + runLimit, [] { return false; });
    return text;
}

}  // namespace harness
