// The manual page of the configuration file gives each rule with its
// figure. Each figure is read from the page beside the words that say what
// it bounds, and held against the constant the code bounds it by: a
// constant that changes fails here until the page says the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/AsideFile.h"
#include "config/Configuration.h"
#include "config/ConfigurationHelper.h"
#include "config/FolderFile.h"
#include "config/LockableFile.h"
#include "config/SyncFakeDeviceIterator.h"
#include "config/ToldOnce.h"
#include "support/qxsdbg.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// The page's running text as a reader sees it: requests and font escapes
// gone, lines joined, blanks collapsed.
std::string pageText()
{
    std::ifstream in(TAMSA_MANUAL_PAGE);
    EXPECT_TRUE(in) << TAMSA_MANUAL_PAGE;
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(".\\\"", 0) == 0) {
            continue;
        }
        if (!line.empty() && line[0] == '.') {
            // A font request's words stay; any other request goes.
            static const std::regex font(R"(^\.(B|I|BR|IR|RB|RI|IB|BI)\s+(.*)$)");
            std::smatch m;
            if (!std::regex_match(line, m, font)) {
                text += ' ';
                continue;
            }
            // B and I join their words with blanks, the others alternate
            // fonts without one.
            const bool oneFont = m[1].length() == 1;
            line = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), oneFont ? " " : "");
            line = std::regex_replace(line, std::regex("\""), "");
        }
        text += line + ' ';
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\&)"), "");
    text = std::regex_replace(text, std::regex(R"(\s+)"), " ");
    return text;
}

struct Figure {
    const char* words;  // a regular expression, each (\d+) or ([0-9A-F]+) a figure
    std::vector<std::uint64_t> constants;
    int base = 10;
};

// Where the page says a figure in other units than the constant's, the
// constant is given in the page's unit.
const Figure kFigures[] = {
    {R"(An open that finds no file makes one, of mode (\d+) whatever the umask)", {qxjsonconfig::kMadeMode}, 8},
    {R"(larger than (\d+) MiB, the most a load reads)", {qxjsonconfig::LockableFile::kMostLoaded / kMiB}},
    {R"(over the (\d+) MiB a load reads)", {qxjsonconfig::LockableFile::kMostLoaded / kMiB}},
    {R"(A file larger than (\d+) KiB, one whose text is no JSON object)",
     {tamsacfx::SyncFakeDeviceIterator::kMostBytes / kKiB}},
    {R"(serialNumber is longer than (\d+) bytes)", {tamsacfx::SyncFakeDeviceIterator::kMostTextBytes}},
    {R"(at most (\d+) names and (\d+) MiB of root's and the process's user's own)",
     {tamsacfx::SyncFakeDeviceIterator::kMostOurNames, tamsacfx::SyncFakeDeviceIterator::kMostOurBytes / kMiB}},
    {R"((\d+) names and (\d+) MiB of each other user's)",
     {tamsacfx::SyncFakeDeviceIterator::kMostOtherNames, tamsacfx::SyncFakeDeviceIterator::kMostOtherBytes / kMiB}},
    {R"((\d+) names and (\d+) MiB of all of those together)",
     {tamsacfx::SyncFakeDeviceIterator::kMostOthersNames, tamsacfx::SyncFakeDeviceIterator::kMostOthersBytes / kMiB}},
    {R"(looks at no more than (\d+) files of names of their own and (\d+) links)",
     {tamsacfx::SyncFakeDeviceIterator::kMostFileLooks, tamsacfx::SyncFakeDeviceIterator::kMostLinkLooks}},
    {R"((\d+) of all other users together, with those of a maker not known)",
     {qxjsonconfig::Configuration::kMostGoneOfOthers}},
    {R"((\d+) of the process's own user's;)", {qxjsonconfig::Configuration::kMostGoneOfOwn}},
    {R"((\d+) of root's, with those that name no owner)", {qxjsonconfig::Configuration::kMostGoneOfRoot}},
    {R"(while no one holder keeps it for (\d+) s and for (\d+) s at most in all)",
     {static_cast<std::uint64_t>(qxjsonconfig::kHoldPatience.count()),
      static_cast<std::uint64_t>(qxjsonconfig::kLongestWait.count())}},
    {R"(An open that has waited (\d+) ms to save marks its wait)",
     {static_cast<std::uint64_t>(qxjsonconfig::kLongWait.count())}},
    {R"(a mark keeps readers out for (\d+) ms at most)",
     {static_cast<std::uint64_t>(qxjsonconfig::kMarkGrace.count())}},
    {R"(A wait past (\d+) s prints one line too)", {static_cast<std::uint64_t>(qxjsonconfig::kLookEvery.count())}},
    {R"(reads at most (\d+) MiB of /proc/locks and the fdinfo of (\d+) of its descriptors)",
     {qxjsonconfig::kMostLockListBytes / kMiB, qxjsonconfig::kMostDescriptorsLookedAt}},
    {R"(goes once it has not changed for (\d+) s)", {static_cast<std::uint64_t>(qxjsonconfig::kLeftBehindAfter)}},
    {R"(printed such lines about (\d+) inputs)", {qxjsonconfig::kMostSubjects}},
    {R"(told in one line that counts them and names the first (\d+);)", {qxjsonconfig::kNamesTold}},
    {R"(the (\d+) makers with the most named)", {tamsacfx::SyncFakeDeviceIterator::kOwnersTold}},
    {R"(the first (\d+) files and their owners)", {qxjsonconfig::kNamesTold}},
    {R"(each at most (\d+) characters)", {QXSDBG_LINE_SIZE - 1}},
    {R"(A file of a later version fails with 0x([0-9A-F]+), one of an older version with 0x([0-9A-F]+))",
     {static_cast<std::uint32_t>(qxvcl::kErrorFileTooNewForSoftware),
      static_cast<std::uint32_t>(qxvcl::kErrorSoftwareTooNewForFile)},
     16},
};

TEST(ConfigurationManualPage, EachFigureIsTheCodesBound)
{
    const std::string text = pageText();
    ASSERT_FALSE(text.empty());
    for (const Figure& figure : kFigures) {
        SCOPED_TRACE(figure.words);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(figure.words))) {
            ADD_FAILURE() << "the page no longer says this";
            continue;
        }
        ASSERT_EQ(m.size(), figure.constants.size() + 1);
        for (std::size_t i = 0; i < figure.constants.size(); ++i) {
            EXPECT_EQ(std::stoull(m[i + 1].str(), nullptr, figure.base), figure.constants[i])
                << "figure " << i + 1 << " of the page's words";
        }
    }
}

}  // namespace
