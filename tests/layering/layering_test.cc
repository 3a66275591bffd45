// ARCHITECTURE.md's table of folders says what each module may use; the build's DEPS say what
// it links, and the includes what it uses. These tests keep the three in agreement, so the
// drawing of the modules stays true and no include runs upward.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const fs::path kRoot = ZEFRA_SOURCE_DIR;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(trimmed(part));
  return parts;
}

// The folders below src/ that are modules: each is a library zefra_<name>.
Names module_folders() {
  Names names;
  for (const auto& entry : fs::directory_iterator(kRoot / "src")) {
    if (entry.is_directory() && entry.path().filename() != "third_party") {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// What the build links each module (and the simulator, "sim") with, modules only.
std::map<std::string, Names> linked_modules(const Names& modules) {
  const std::string cmake = read(kRoot / "CMakeLists.txt");
  std::map<std::string, Names> linked;
  const auto modules_in = [&](const std::string& list) {
    Names found;
    for (const auto& word : split(list, ' ')) {
      if (word.starts_with("zefra_") && modules.count(word.substr(6))) found.insert(word.substr(6));
    }
    return found;
  };
  const std::regex module(R"(zefra_module\((\w+)(?: DEPS ([^)]*))?\))");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), module);
       it != std::sregex_iterator(); ++it) {
    linked[(*it)[1]] = modules_in((*it)[2]);
  }
  const std::regex sim(R"(target_link_libraries\(zefra_sim PUBLIC ([^)]*)\))");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), sim);
       it != std::sregex_iterator(); ++it) {
    linked["sim"].merge(modules_in((*it)[1]));
  }
  return linked;
}

struct Row {
  std::string name;  // the module's folder name, or "sim"
  Names may_use;     // modules only
  bool all_above = false;
};

// The table's rows for src/<module>/ and sim/, in order. "all of the above" is every module
// of a row above.
std::vector<Row> table_rows(const Names& modules) {
  std::vector<Row> rows;
  std::istringstream in(read(kRoot / "ARCHITECTURE.md"));
  const std::regex folder(R"(^`(?:src/(\w+)|(sim))/`$)");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("| ")) continue;
    const auto cells = split(line.substr(1, line.size() - 2), '|');
    std::smatch found;
    if (cells.size() != 3 || !std::regex_match(cells[0], found, folder)) continue;
    Row row{found[1].matched ? found[1].str() : found[2].str(), {}, false};
    if (row.name != "sim" && !modules.count(row.name)) continue;  // src/third_party/
    if (cells[2] == "all of the above") {
      row.all_above = true;
      for (const auto& above : rows) row.may_use.insert(above.name);
    } else {
      for (const auto& word : split(cells[2], ',')) {
        if (modules.count(word)) row.may_use.insert(word);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The modules reachable from `start` through `edges`.
Names closure(const Names& start, const std::map<std::string, Names>& edges) {
  Names reached;
  std::vector<std::string> todo(start.begin(), start.end());
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    if (!reached.insert(name).second) continue;
    if (const auto it = edges.find(name); it != edges.end()) {
      todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
  }
  return reached;
}

std::string listed(const Names& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return "{" + text + "}";
}

TEST(Layering, EveryModuleHasOneRowAndOneLibrary) {
  const Names modules = module_folders();
  Names rows, libraries;
  for (const auto& row : table_rows(modules)) {
    if (row.name == "sim") continue;
    EXPECT_TRUE(rows.insert(row.name).second) << row.name << " twice";
  }
  for (const auto& [name, deps] : linked_modules(modules)) {
    if (name != "sim") libraries.insert(name);
  }
  EXPECT_EQ(rows, modules) << "ARCHITECTURE.md's rows against the folders of src/";
  EXPECT_EQ(libraries, modules) << "zefra_module() calls against the folders of src/";
}

// A row that names what a module may use names what it links, directly or through those; a
// row that allows all of the above allows at least what it links.
TEST(Layering, TheTableSaysWhatEachModuleLinks) {
  const Names modules = module_folders();
  const auto linked = linked_modules(modules);
  ASSERT_TRUE(linked.count("sim")) << "the simulator's library is found in CMakeLists.txt";
  std::map<std::string, Names> allowed;
  for (const auto& row : table_rows(modules)) allowed[row.name] = row.may_use;
  for (const auto& row : table_rows(modules)) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(linked.count(row.name));
    const Names links = closure(linked.at(row.name), linked);
    const Names may = closure(row.may_use, allowed);
    if (row.all_above) {
      for (const auto& name : links) EXPECT_TRUE(may.count(name)) << name << " is below";
    } else {
      EXPECT_EQ(listed(may), listed(links)) << "the table's row against the DEPS";
    }
  }
}

// No include reaches a module that the including one does not link.
TEST(Layering, IncludesStayWithinWhatEachModuleLinks) {
  const Names modules = module_folders();
  const auto linked = linked_modules(modules);
  std::map<fs::path, std::string> folders = {{kRoot / "sim", "sim"}};
  for (const auto& name : modules) folders[kRoot / "src" / name] = name;
  const std::regex include(R"re(#include "(\w+)/)re");
  for (const auto& [folder, name] : folders) {
    Names reach = closure(linked.at(name), linked);
    reach.insert(name);
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string text = read(entry.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), include);
           it != std::sregex_iterator(); ++it) {
        const std::string used = (*it)[1];
        if (modules.count(used)) {
          EXPECT_TRUE(reach.count(used))
              << entry.path().lexically_relative(kRoot).string() << " includes " << used
              << "/, which " << name << " does not link";
        }
      }
    }
  }
}

}  // namespace
