/*
 * Checks the exact text and order of the startup scripts for given values, without reading the
 * saved preference.
 */
#include "app/main/startup_scripts.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

TEST(MainPageStartupScripts, CarryThePreferenceThePackAndTheRegionFlag) {
  using Scripts = std::vector<std::string>;
  EXPECT_EQ(main_page_startup_scripts_for("auto", std::nullopt, false),
            Scripts{R"(window.__twLangPref="auto";)"});

  // The third field has no value and is left out of the JSON, while the empty last map still
  // appears as {}.
  LangPack fr{"fr", "Français", std::nullopt, {{"檔案", "Fichier"}}, {}};
  EXPECT_EQ(
      main_page_startup_scripts_for("fr", fr, true),
      (Scripts{
          R"(window.__twLangPref="fr";)",
          R"(window.__twLangPack={"code":"fr","name":"Français","ui":{"檔案":"Fichier"},"backend":{}};)",
          "window.__twRegionLock=true;"}));
  // 22 characters up to and including "=", four for "true" and one for ";".
  EXPECT_EQ(std::string("window.__twRegionLock=true;").size(), 27u);
  // Whatever the preference holds stays one JSON string.
  EXPECT_EQ(main_page_startup_scripts_for("a\"</script>", std::nullopt, false)[0],
            R"(window.__twLangPref="a\"</script>";)");
}

}  // namespace
}  // namespace tw::app
