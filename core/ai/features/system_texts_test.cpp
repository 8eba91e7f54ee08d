// The fixed instructions of every feature, pinned by their length and digest: an edit to any of
// them, a single byte included, shows here.
#include <gtest/gtest.h>

#include "base/blake3.h"
#include "core/ai/features/cmdfind.h"
#include "core/ai/features/dedupe.h"
#include "core/ai/features/diagnose.h"
#include "core/ai/features/diff_explain.h"
#include "core/ai/features/failures.h"
#include "core/ai/features/judge.h"
#include "core/ai/features/mkdirs.h"
#include "core/ai/features/nlsearch.h"
#include "core/ai/features/ocr.h"
#include "core/ai/features/planner.h"
#include "core/ai/features/rename.h"
#include "core/ai/features/select.h"
#include "core/ai/features/subtitle.h"
#include "core/ai/features/summary.h"
#include "core/ai/features/whatis.h"

namespace tw::ai {
namespace {

// The system message of each feature, with "English" where the answer language goes.
std::vector<std::pair<std::string, std::string>> system_texts() {
  // One short cue is enough input, because only the first message of each built prompt is kept,
  // not the message that follows it.
  const std::vector<SubtitleLine> line = {{1, "a"}};
  // The rows stand in the same order as the pinned table in the test below, which compares the two
  // by position. Features with a fixed constant give it directly. The others run their prompt
  // builder on small sample arguments and take message 0, so for them the pin also covers the code
  // that puts the text together.
  return {
      {"selection", std::string(kSelectSystemPrompt)},
      {"rename", std::string(kRenameSystemPrompt)},
      {"what-is", std::string(kWhatisSystemPrompt)},
      {"judging", std::string(kJudgeSystemPrompt)},
      {"failures", std::string(format_failure_list({}, "English")[0].content)},
      {"duplicates", std::string(kDedupeSystemPrompt)},
      {"folders", std::string(kMkdirsSystemPrompt)},
      {"search conditions", std::string(kNlsearchSystemPrompt)},
      {"summary", std::string(summarize_prompt("a", "b", false, "English")[0].content)},
      {"document questions",
       std::string((*ask_document_prompt("d", "q", false, "English", {}))[0].content)},
      {"transcription", std::string((*ocr_prompt("", "", false))[0].content)},
      {"copy-editing", std::string((*ocr_correct_prompt("t"))[0].content)},
      {"subtitle translation",
       std::string((*subtitle_prompt(line, "English", "", "", false))[0].content)},
      {"subtitle correction", std::string((*subtitle_prompt(line, "", "", "", true))[0].content)},
      {"command finder", std::string(cmdfind_prompt("w", {}, "English")[0].content)},
      {"diagnosis", std::string(kDiagnoseSystemPrompt)},
      {"diff explanation", std::string(kExplainDiffSystemPrompt)},
      {"planner", std::string(kPlannerSystemPrompt)},
  };
}

// Length and digest work together. The length tells at a glance how much text was added or lost,
// while the digest also catches an edit that keeps the length: one ASCII letter swapped for
// another in the selection prompt leaves 1516 bytes but gives another digest.
TEST(SystemTexts, KeepTheirBytes) {
  // A new feature needs a row here and one at the same place in system_texts(). A wanted change to
  // a prompt needs both its byte count and its digest renewed.
  const struct {
    const char* feature;
    // Counts UTF-8 bytes as std::string::size() gives them, not characters.
    std::size_t bytes;
    // The 32-byte digest as 64 lower-case hex digits, compared as text.
    const char* blake3;
  } pinned[] = {
      {"selection", 1516, "6a0462c4e960643b5862d9493e889c2751bce32d2abed71bb5b4754d621e4f15"},
      {"rename", 2205, "12ab0d414f45aee664cbe6ba6d4ddd2a757684335fe48690d982b16b19723885"},
      {"what-is", 1698, "5e05d0fe672294814cc18c875b419ffc68a0cfe9fcdf0a5ab3084797af5beae0"},
      {"judging", 1589, "2d272d091ce61090bda9da00f3c1b40dd3fa2f7a29d2fcfbda1fde0e37a35b50"},
      {"failures", 822, "9b60d4bace430bbac1d9a64ef885ae4e6b544d4ce955e7d20818e7c175d83756"},
      {"duplicates", 1235, "1050e66bf365fc52b12c055382cce4eb1a40f3656de01075666c994a4374f588"},
      {"folders", 1452, "0d0c8154c30aec3df2e6ba715b7d9f4b5d7dcf7047e4a66232d8168c47015c42"},
      {"search conditions", 2029,
       "e39d9434f2ff32ede3b24926d1056d0273fcc38c5f626cdb17c92533ecfd2fdc"},
      {"summary", 651, "83a525257b7e95709c7c60bcd43c372274bb76eab6f3471c6f9d5f59ae6859dc"},
      {"document questions", 585,
       "c59ae998f153aa8807c27c400e406f2d9e9f27e2f5f6828e47abb83fb9f5dbdb"},
      {"transcription", 201, "7414ce543b891a66bf1201bac0bcf1eb96f5e130a3bd0302c3696a6b0f7bb706"},
      {"copy-editing", 684, "145a2c1efc00ad56c90089d03fa6c16036e862e99619dd45121a5a3d1d630c80"},
      {"subtitle translation", 452,
       "e423881256bc2b1861119d59a6bbc107e885ad77f18f433179952f3510463e3c"},
      {"subtitle correction", 439,
       "36f32d0f1d43cd65b726ba0a402394288a74d15ec356ab6f833ecb2fb571c531"},
      {"command finder", 482, "5ccda49efe9449e68f1aa9e266ec72500f9c12d5f650827643255ad312937d53"},
      {"diagnosis", 1438, "4c81473b130e15f4a22faa386f73c9afc7caa65ed390d20b810808ef08a2e93e"},
      {"diff explanation", 2035,
       "c9500981abe492bd950f8e4691393449dcaaf6b08ebf202504db723e16a984f6"},
      {"planner", 5291, "3671d41e33dc0d3205dcb53ea25a18d7be8b2d2f94dee6493fcc9651e8643215"},
  };
  const auto texts = system_texts();
  // This must stop the test on a mismatch, since the loop runs to texts.size() and would read past
  // the end of the table if system_texts() had more rows.
  ASSERT_EQ(texts.size(), std::size(pinned));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A failure here means the two lists are out of step, so the length and digest results of that
    // row compare different features.
    EXPECT_EQ(texts[i].first, pinned[i].feature);
    // EXPECT lets the loop go on, so one run reports each changed text, labelled with its feature.
    EXPECT_EQ(texts[i].second.size(), pinned[i].bytes) << pinned[i].feature;
    EXPECT_EQ(blake3_hex(texts[i].second), pinned[i].blake3) << pinned[i].feature;
  }
}

}  // namespace
}  // namespace tw::ai
