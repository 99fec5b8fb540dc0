// The part of the harness that is the same on every platform.

#include "harness.hpp"

namespace harness {
namespace {

// A Windows program, whose text streams translate line ends.
constexpr bool windowsProgram = RANGED_FOR_WINDOWS_PROGRAM != 0;

bool endsWith(std::string_view text, std::string_view ending)
{
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// One word as the C runtime reads it back: as it is, when it has nothing to protect; otherwise
// in quotes, where a quote is escaped with a backslash and so is each backslash before a quote
// (or before the closing one). Backslashes anywhere else stand for themselves.
std::string quoted(std::string_view word)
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

std::string asWritten(std::string_view text)
{
    constexpr std::string_view lineEnd = windowsProgram ? "\r\n" : "\n";
    std::string written;
    for (const char character : text) {
        if (character == '\n') {
            written += lineEnd;
        } else {
            written += character;
        }
    }
    return written;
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
            line += ' ' + quoted(word);
        }
    }
    return line;
}

std::string Session::readThrough(std::string_view ending)
{
    return readOutput(Clock::now() + runLimit,
                      [ending](const std::string& shown) { return endsWith(shown, ending); });
}

std::string Session::readFor(Clock::duration period)
{
    return readOutput(Clock::now() + period, [](const std::string& /*shown*/) { return false; });
}

Result run(const std::vector<std::string>& args, const std::optional<std::string>& input,
           Output output)
{
    Options options;
    options.args = args;
    options.inputClosed = !input;
    options.output = output;
    Session session = Session::onPipes(options);
    if (input) {
        session.type(*input);
        session.closeInput();
    }
    Result result;
    result.out = session.readFor();
    result.err = session.errors();
    result.status = session.wait();
    return result;
}

}  // namespace harness
