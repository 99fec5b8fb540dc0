// What a user or a script sees of the program: the transcript, the wait for input, and the exit
// status, of the program built with this suite.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using harness::Output;
using harness::Session;
using namespace std::chrono_literals;

// How long to watch for output that must not come while the program waits.
constexpr auto quietPeriod = 300ms;

const std::string listShown = "Working with Ranged For Loops\n"
                              "\n"
                              "I will add up these numbers to get a sum for you. Press any key.\n"
                              "\n"
                              "12\n14\n23\n45\n55\n67\n90\n92\n213\n654\n";
const std::string totalShown = "\n\nThe grand total of your numbers is 1265\n";
const std::string transcript = listShown + totalShown;
const std::string writeError = "ranged-for: write error on standard output\n";

// Each table's rows print as their names: GoogleTest names each case by it (PrintToStringParamName
// below), and shows it in the listing and in a failing case's message, in place of the row's bytes.
struct TranscriptCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    friend void PrintTo(const TranscriptCase& row, std::ostream* out) { *out << row.name; }
};

class Transcript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, IsExactAndEndsWithStatusZero)
{
    const harness::Result result = harness::run(GetParam().args, GetParam().input);
    EXPECT_EQ(result.out, harness::asWritten(transcript));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    InputsAndArguments, Transcript,
    testing::Values(TranscriptCase{"EmptyInput", {}, ""},
                    TranscriptCase{"ThreeLettersAndNewline", {}, "abc\n"},
                    TranscriptCase{"EmptyLine", {}, "\n"},
                    TranscriptCase{"InputWithoutNewline", {}, "q"},
                    TranscriptCase{"InputClosed", {}, std::nullopt},
                    TranscriptCase{"Options", {"--help", "-v", "--version"}, ""},
                    TranscriptCase{"NumbersAndPaths", {"42", "-1", "/dev/null", "../x"}, "abc\n"},
                    TranscriptCase{"EmptyAndOddArguments", {"", " ", "a b", "\xc3\xbc\t*"}, ""},
                    TranscriptCase{"ManyArguments", std::vector<std::string>(500, "arg"), ""},
                    // More than any pipe holds: the program exits with most of it unread.
                    TranscriptCase{"InputLargerThanAPipe", {}, std::string(1 << 20, 'x') + "\n"}),
    testing::PrintToStringParamName());

// A wait, as a user sees it: the keys typed first must not end it (a terminal hands input over a
// line at a time), the last ones must.
struct WaitCase {
    const char* name;
    bool onTerminal;
    std::string typedFirst;
    std::string typedLast;
    friend void PrintTo(const WaitCase& row, std::ostream* out) { *out << row.name; }
};

class Wait : public testing::TestWithParam<WaitCase> {
protected:
    void SetUp() override
    {
        if (GetParam().onTerminal && !harness::noTerminal().empty()) {
            GTEST_SKIP() << harness::noTerminal();
        }
        session_ = GetParam().onTerminal ? Session::onTerminal() : Session::onPipes();
    }

    Session& session() { return *session_; }

    // A terminal's screen has no line-end translation to show; a pipe carries the bytes.
    static std::string shown(const std::string& text)
    {
        return GetParam().onTerminal ? text : harness::asWritten(text);
    }

private:
    std::optional<Session> session_;  // started once the case is known to run here
};

// The whole list is shown before the wait, nothing past it until a line arrives; then the total
// follows and the run ends normally.
TEST_P(Wait, HoldsAfterTheListUntilALineArrives)
{
    const WaitCase& keys = GetParam();
    EXPECT_EQ(session().readThrough(shown(listShown)), shown(listShown));

    session().type(keys.typedFirst);
    // On a terminal, only the echo of what was typed.
    EXPECT_EQ(session().readFor(quietPeriod), shown(listShown + keys.typedFirst));
    ASSERT_TRUE(session().running());

    session().type(keys.typedLast);
    // The terminal echoes Enter as a new line of its own before the program's two empty lines.
    const std::string atEnd =
        keys.onTerminal ? listShown + keys.typedFirst + "\n" + totalShown : shown(transcript);
    EXPECT_EQ(session().readThrough(atEnd), atEnd);
    EXPECT_EQ(session().wait(), 0);
    EXPECT_EQ(session().errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Input, Wait,
                         testing::Values(WaitCase{"PipeLine", false, "", "go\n"},
                                         WaitCase{"PipeEmptyLine", false, "", "\n"},
                                         WaitCase{"TerminalLetterThenEnter", true, "x", "\r"},
                                         WaitCase{"TerminalEnterAlone", true, "", "\r"}),
                         testing::PrintToStringParamName());

// How standard output is lost: from the first byte, or part-way, when the reader goes away
// after the list (with SIGPIPE ignored, the write itself fails instead of ending the program).
struct LostCase {
    const char* name;
    Output output;
    bool readerLeavesAfterList;
    friend void PrintTo(const LostCase& row, std::ostream* out) { *out << row.name; }
};

class LostOutput : public testing::TestWithParam<LostCase> {};

// A script must be able to tell that the transcript never arrived whole.
TEST_P(LostOutput, FailsWithStatusOneAndSaysWhy)
{
    const LostCase& lost = GetParam();
    if (lost.output == Output::DiskFull && !harness::canWrite("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full to stand for a full disk";
    }
    harness::Options options;
    options.output = lost.output;
    options.sigPipe =
        lost.readerLeavesAfterList ? harness::SigPipe::Ignored : harness::SigPipe::Default;
    Session session = Session::onPipes(options);
    if (lost.readerLeavesAfterList) {
        ASSERT_EQ(session.readThrough(harness::asWritten(listShown)),
                  harness::asWritten(listShown));
        session.stopReading();
    }
    session.type("abc\n");
    session.closeInput();
    EXPECT_EQ(session.wait(), 1);
    EXPECT_EQ(session.errors(), harness::asWritten(writeError));
}

INSTANTIATE_TEST_SUITE_P(Stdout, LostOutput,
                         testing::Values(LostCase{"DiskFull", Output::DiskFull, false},
                                         LostCase{"Closed", Output::Closed, false},
                                         LostCase{"ReaderGoneAfterList", Output::Captured, true}),
                         testing::PrintToStringParamName());

}  // namespace
