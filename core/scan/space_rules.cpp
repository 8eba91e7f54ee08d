// The rule table of the space advisor: folder names that tools regenerate, each with the project
// files that must lie beside it (or the marker inside it) for the name to count, what the folder
// is and how it is made again. The texts are shown to the user as they stand.

#include "core/scan/space_scan.h"

namespace tw::scan {

// Supplies the fixed table that decides which folders of a scan count as regenerable output. The
// space walk asks match_project_rule about a sub-folder once its parent is listed whole, and that
// function goes through these rows from top to bottom. A row applies when its name equals the
// folder's, ASCII case ignored, and at least one of its markers is found; a row with no markers
// applies on the name alone. The walk then sizes the matched folder instead of entering it and
// copies the row's texts and its sure flag into the finding.
std::span<const ProjectRule> project_rules() {
  // Row order matters where names repeat: the first matching row wins, and a later one replaces it
  // only if that one is sure and the earlier is not. For "build" beside package.json and
  // build.gradle, the Node row matches first with sure false, then the Gradle row takes over with
  // sure true. For "target" beside Cargo.toml and pom.xml both rows are sure, so the Rust row,
  // being first, stays. Names are compared whole, so a "*" works in a marker but not in a name.
  // The fields are string views, so each text must outlive the table, as string literals do. A
  // test pins the number of rows at 59, so adding or removing one means changing it too.
  static const std::vector<ProjectRule> rules = {
      {"node_modules", {}, "Node.js 相依套件", "npm install", true},
      {"__pycache__", {}, "Python 編譯快取", "執行時自動產生", true},
      {".pytest_cache", {}, "pytest 快取", "執行測試時自動產生", true},
      {".mypy_cache", {}, "mypy 快取", "執行時自動產生", true},
      {".ruff_cache", {}, "ruff 快取", "執行時自動產生", true},
      {".tox", {"tox.ini"}, "tox 測試環境", "tox", true},
      {".next", {}, "Next.js 建置快取", "npm run build", true},
      {".nuxt", {}, "Nuxt 建置快取", "npm run build", true},
      {".svelte-kit", {}, "SvelteKit 建置快取", "npm run build", true},
      {".turbo", {}, "Turborepo 快取", "自動產生", true},
      {".parcel-cache", {}, "Parcel 快取", "自動產生", true},
      {".angular", {"angular.json"}, "Angular 快取", "自動產生", true},
      {".vite", {}, "Vite 快取", "自動產生", true},
      {"dist", {"package.json"}, "前端 / Node 建置輸出", "npm run build", false},
      {"build", {"package.json"}, "前端 / Node 建置輸出", "npm run build", false},
      {"out", {"package.json"}, "前端 / Node 建置輸出", "npm run build", false},
      {"target", {"Cargo.toml"}, "Rust 建置輸出", "cargo build", true},
      {"target", {"pom.xml", "build.sbt"}, "Maven / sbt 建置輸出", "mvn package", true},
      {".gradle", {}, "Gradle 快取", "自動產生", true},
      {"build", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "Gradle / Kotlin 建置輸出", "gradle build", true},
      {".kotlin", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "Kotlin 編譯器工作階段檔", "自動產生", true},
      {".cxx", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "Android NDK / CMake 建置輸出", "gradle 建置時重建", true},
      {".externalNativeBuild", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, "Android NDK 建置輸出", "gradle 建置時重建", true},
      {"out", {"*.iml", ".idea"}, "IntelliJ IDEA 編譯輸出", "重新建置", false},
      {"bin", {".classpath"}, "Eclipse 編譯輸出", "重新建置", false},
      {"build", {"CMakeLists.txt", "meson.build"}, "C++ 建置輸出(CMake / Meson)", "cmake --build", false},
      {"builddir", {"meson.build"}, "Meson 建置輸出", "meson setup", true},
      {"out", {"CMakeLists.txt"}, "CMake 建置輸出(Visual Studio / CLion)", "cmake --build", false},
      {"CMakeFiles", {}, "CMake 中間檔", "cmake 重新設定", true},
      {".cache", {"CMakeLists.txt", "compile_commands.json", "meson.build"}, "clangd 索引快取", "編輯器開啟專案時重建", true},
      {".ccls-cache", {}, "ccls 索引快取", "自動產生", true},
      {"vcpkg_installed", {"vcpkg.json"}, "vcpkg 套件", "vcpkg install", true},
      {"_deps", {"in:CMakeCache.txt"}, "CMake FetchContent 下載的相依套件", "cmake 重新設定", false},
      {"build", {"pubspec.yaml"}, "Flutter 建置輸出", "flutter build", true},
      {".dart_tool", {"pubspec.yaml"}, "Dart 工具快取", "dart pub get", true},
      {"build", {"setup.py", "pyproject.toml"}, "Python 打包中間檔", "python -m build", false},
      {"dist", {"setup.py", "pyproject.toml"}, "Python 打包輸出", "python -m build", false},
      {"obj", {"*.csproj", "*.vbproj", "*.fsproj", "*.vcxproj"}, ".NET / C++ 編譯中間檔", "重新建置", true},
      {"bin", {"*.csproj", "*.vbproj", "*.fsproj", "*.vcxproj"}, ".NET 建置輸出", "重新建置", false},
      {".vs", {"*.sln"}, "Visual Studio 快取", "開啟方案時自動產生", true},
      {"ipch", {"*.sln", "*.vcxproj", "*.pro", "*.cbp"}, "Visual Studio 預先編譯標頭快取", "自動產生", true},
      {"Debug", {"*.sln", "*.vcxproj", "*.pro", "*.cbp"}, "Visual C++ 建置輸出", "重新建置", false},
      {"Release", {"*.sln", "*.vcxproj", "*.pro", "*.cbp"}, "Visual C++ 建置輸出", "重新建置", false},
      {"x64", {"*.sln", "*.vcxproj", "*.pro", "*.cbp"}, "Visual C++ 建置輸出", "重新建置", false},
      {"Pods", {"Podfile"}, "CocoaPods 套件", "pod install", true},
      {"vendor", {"composer.json"}, "PHP Composer 套件", "composer install", true},
      {"_build", {"mix.exs"}, "Elixir 建置輸出", "mix compile", true},
      {".stack-work", {"stack.yaml"}, "Haskell Stack 建置輸出", "stack build", true},
      {".build", {"Package.swift"}, "Swift 建置輸出", "swift build", true},
      {"zig-cache", {}, "Zig 快取", "自動產生", true},
      {".zig-cache", {}, "Zig 快取", "自動產生", true},
      {"venv", {"in:pyvenv.cfg"}, "Python 虛擬環境", "python -m venv 後 pip install", false},
      {".venv", {"in:pyvenv.cfg"}, "Python 虛擬環境", "python -m venv 後 pip install", false},
      {"env", {"in:pyvenv.cfg"}, "Python 虛擬環境", "python -m venv 後 pip install", false},
      {"Library", {"ProjectSettings"}, "Unity 專案快取", "開啟專案時重建(會花一段時間)", false},
      {"Temp", {"ProjectSettings"}, "Unity 暫存", "自動產生", true},
      {"Intermediate", {"*.uproject"}, "Unreal 編譯中間檔", "重新建置", true},
      {"DerivedDataCache", {"*.uproject"}, "Unreal 衍生資料快取", "自動產生", true},
      {"Binaries", {"*.uproject"}, "Unreal 編譯輸出", "重新建置", false},
  };
  // The span only points at the vector's elements, so the vector has to be static:
  // match_project_rule hands out pointers to single rows, and these outlast the call. The table is
  // built once, on the first call, and being const it is never resized, which keeps those pointers
  // valid.
  return rules;
}

}  // namespace tw::scan
