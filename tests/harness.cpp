// The part of the harness that is the same on every platform.

#include "harness.hpp"

namespace harness {
namespace {

bool endsWith(std::string_view text, std::string_view ending)
{
    // Size first: for a text shorter than the ending, the subtraction would wrap round and substr
    // would throw.
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

}  // namespace

std::string asWritten(std::string_view text)
{
#ifdef _WIN32
    constexpr std::string_view lineEnd = "\r\n";
#else
    constexpr std::string_view lineEnd = "\n";
#endif
    std::string written;
    for (const char character : text) {
        if (character == '\n') {
            // On Windows "a\n" becomes a, CR, LF; a CR already in the text is kept, so "\r\n"
            // gives CR CR LF.
            written += lineEnd;
        } else {
            written += character;
        }
    }
    return written;
}

std::string Session::readThrough(std::string_view ending)
{
    // The condition is tested before each read, so an ending already shown returns at once.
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
    // All the input goes in before any output is read. A program that wrote more than its
    // output pipe holds before reading would wait on the test as the test waits on it, until
    // `runLimit`; this one writes about a hundred bytes before it reads.
    if (input) {
        session.type(*input);
        // Without this end of input, an empty `input` would leave the program waiting to read.
        session.closeInput();
    }
    Result result;
    // Read before the wait: a program blocked on a full pipe would not exit.
    result.out = session.readFor();
    result.err = session.errors();
    result.status = session.wait();
    return result;
}

}  // namespace harness
