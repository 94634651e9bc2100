#include "plan.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace updateToQuelmira2 {
namespace {

// A project of the cases: its file, copy and folder as small numbers (0:
// none), what it holds and writes in the temporary folder.
struct Project {
  int file = 1;
  int copy = 0;
  int folder = 0;
  uint64_t memory = 0;
  uint64_t temp_space = 0;
  bool barrier = false;
};

FileIdentity identity(int number) { return {1, static_cast<uint64_t>(number)}; }

PlannedProject planned(const Project& p) {
  PlannedProject project;
  project.barrier = p.barrier;
  project.file = identity(p.file);
  if (p.copy) project.copy.emplace(identity(100), std::to_string(p.copy));
  if (p.folder) project.writes_into.push_back(identity(1000 + p.folder));
  project.memory = p.memory;
  project.temp_space = p.temp_space;
  return project;
}

// Plays `steps` on a plan and tells what happened, one word per event:
//   "+A" adds project A; "go" starts every project the plan lets start
//   ("A" each, in order); "-A" finishes A; "!A" has A run again alone
//   (written "!A" when it may, "=A" when not); "stop" stops the plan
//   ("xA" for each project dropped); "ls3" asks whether folder 3 may be
//   listed ("ls3" or "wait3").
std::string play(uint64_t budget, uint64_t temp_space, const std::map<char, Project>& projects,
                 const std::vector<std::string>& steps) {
  Plan plan(budget, temp_space);
  std::map<char, size_t> index;
  std::string name_of;  // by index
  std::ostringstream out;
  for (const std::string& step : steps) {
    const char name = step.back();
    if (step[0] == '+') {
      index[name] = plan.add(planned(projects.at(name)));
      name_of += name;
    } else if (step == "go") {
      while (const std::optional<size_t> next = plan.next()) {
        plan.start(*next);
        out << name_of[*next] << ' ';
      }
    } else if (step[0] == '-') {
      plan.finish(index.at(name));
    } else if (step[0] == '!') {
      out << (plan.run_again_alone(index.at(name)) ? "!" : "=") << name << ' ';
    } else if (step == "stop") {
      plan.stop();
      for (size_t i = 0; i < name_of.size(); ++i)
        if (plan.state(i) == Plan::State::kDropped) out << 'x' << name_of[i] << ' ';
    } else if (step.starts_with("ls")) {
      const int folder = std::stoi(step.substr(2));
      out << (plan.may_list(identity(1000 + folder)) ? "ls" : "wait") << folder << ' ';
    }
  }
  std::string events = out.str();
  if (!events.empty()) events.pop_back();
  return events;
}

constexpr uint64_t kAll = UINT64_MAX;

Project holding(int file, uint64_t memory) { return {.file = file, .memory = memory}; }
Project writing(int file, uint64_t temp_space) { return {.file = file, .temp_space = temp_space}; }

TEST(Plan, ProjectsTiedTogetherKeepTheWalksOrder) {
  const struct {
    const char* what;
    std::map<char, Project> projects;
    std::vector<std::string> steps;
    const char* events;
  } cases[] = {
      {"projects apart all start",
       {{'A', {.file = 1}}, {'B', {.file = 2}}, {'C', {.file = 3}}},
       {"+A", "+B", "+C", "go"},
       "A B C"},
      {"one file: one after the other",
       {{'A', {.file = 1}}, {'B', {.file = 1}}, {'C', {.file = 2}}},
       {"+A", "+B", "+C", "go", "-A", "go"},
       "A C B"},
      {"one copy: one after the other",
       {{'A', {.file = 1, .copy = 7}}, {'B', {.file = 2, .copy = 7}}},
       {"+A", "+B", "go", "-A", "go"},
       "A B"},
      {"a chain on one file follows the last",
       {{'A', {.file = 1}}, {'B', {.file = 1}}, {'C', {.file = 1}}},
       {"+A", "+B", "+C", "go", "-A", "go", "-B", "go"},
       "A B C"},
      {"a barrier waits for all before it, all after it wait for it",
       {{'A', {.file = 1}}, {'B', {.file = 2}}, {'X', {.barrier = true}}, {'C', {.file = 3}}},
       {"+A", "+B", "+X", "+C", "go", "-B", "go", "-A", "go", "-X", "go"},
       "A B X C"},
      {"a folder is listed once no unfinished project writes in it",
       {{'A', {.file = 1, .folder = 3}}, {'B', {.file = 2, .folder = 4}}},
       {"+A", "+B", "ls3", "ls5", "go", "-B", "ls4", "ls3", "-A", "ls3"},
       "wait3 ls5 A B ls4 wait3 ls3"},
  };
  for (const auto& c : cases) EXPECT_EQ(play(kAll, kAll, c.projects, c.steps), c.events) << c.what;
}

TEST(Plan, ProjectsInFlightShareTheBudgetAndTheTemporaryFolder) {
  const struct {
    const char* what;
    uint64_t budget;
    uint64_t temp_space;
    std::map<char, Project> projects;
    std::vector<std::string> steps;
    const char* events;
  } cases[] = {
      {"what fits starts together",
       100,
       kAll,
       {{'A', holding(1, 60)}, {'B', holding(2, 40)}},
       {"+A", "+B", "go"},
       "A B"},
      {"what does not fit waits, and later ones do not overtake it",
       100,
       kAll,
       {{'A', holding(1, 60)}, {'B', holding(2, 60)}, {'C', holding(3, 10)}},
       {"+A", "+B", "+C", "go", "-A", "go"},
       "A B C"},
      {"a project larger than the budget starts alone",
       100,
       kAll,
       {{'A', holding(1, 500)}, {'B', holding(2, 10)}},
       {"+A", "+B", "go", "-A", "go"},
       "A B"},
      {"one waiting on a file lets the next that fits start",
       100,
       kAll,
       {{'A', holding(1, 50)}, {'B', holding(1, 50)}, {'C', holding(2, 50)}},
       {"+A", "+B", "+C", "go"},
       "A C"},
      {"the temporary folder's space is shared the same way",
       kAll,
       100,
       {{'A', writing(1, 70)}, {'B', writing(2, 70)}, {'C', writing(3, 30)}},
       {"+A", "+B", "+C", "go", "-A", "go"},
       "A B C"},
      {"short of memory: runs again alone with the whole budget",
       100,
       kAll,
       {{'A', holding(1, 30)}, {'B', holding(2, 30)}, {'C', holding(3, 30)}},
       {"+A", "+B", "go", "!A", "+C", "go", "-B", "go", "-A", "go"},
       "A B !A A C"},
      {"with the whole budget already, it does not run again",
       100,
       kAll,
       {{'A', holding(1, 100)}},
       {"+A", "go", "!A"},
       "A =A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(c.budget, c.temp_space, c.projects, c.steps), c.events) << c.what;
}

TEST(Plan, StoppedItDropsWhatWaitsAndStartsNothing) {
  const std::map<char, Project> projects = {
      {'A', {.file = 1, .folder = 3}}, {'B', {.file = 1, .folder = 3}}, {'C', {.file = 2}}};
  EXPECT_EQ(play(kAll, kAll, projects, {"+A", "+B", "+C", "go", "stop", "go", "!A", "ls3"}),
            "A C xB =A wait3");
  EXPECT_EQ(play(kAll, kAll, projects, {"+A", "+B", "go", "stop", "-A", "ls3"}), "A xB ls3");
}

}  // namespace
}  // namespace updateToQuelmira2
