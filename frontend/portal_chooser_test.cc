#include "portal_chooser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace updateToQuelmira2 {
namespace {

using Paths = std::vector<std::string>;

// portal_stand_in.py with `arguments`, serving on a bus of its own, which its
// first line names. It ends when its standard input closes.
class StandIn {
 public:
  explicit StandIn(const std::vector<std::string>& arguments) {
    // Every end is close-on-exec, so the child keeps only the two copies that the dup2 actions
    // make. If it inherited the write end of its own input, it would never see that input close
    // and would not end.
    int input[2], output[2];
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // posix_spawn wants pointers to non-const char. They borrow the strings in `arguments`, which
    // outlive the call, and the list must end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(PORTAL_STAND_IN)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, PORTAL_STAND_IN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed on this side too. While the parent held output[1], line() could
    // never reach the end of the output after the child had gone.
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = fdopen(output[0], "r");
    const std::string ready = line();
    EXPECT_TRUE(ready.starts_with("ready ")) << "the stand-in did not start: " << ready;
    address = ready.substr(std::min<size_t>(ready.size(), 6));
  }
  ~StandIn() {
    // The input is closed first, since that is what ends the child; waiting before it would hang.
    // The output stays open until the child is gone, so that it can still print while it ends.
    close(input_);
    waitpid(pid_, nullptr, 0);
    std::fclose(output_);
  }
  // A copy would close the same descriptors and wait for the same process a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The next line it printed, "" once it has ended.
  std::string line() {
    std::string text;
    // `c` is an int so that EOF stays distinct from a byte of value 0xFF. The newline is dropped,
    // so a blank line and the end of output both give "".
    for (int c; (c = std::fgetc(output_)) != EOF && c != '\n';) text += static_cast<char>(c);
    return text;
  }

  // What it was asked in its next OpenFile call: "title", "parent_window",
  // "option <name>" to what it printed for each.
  std::map<std::string, std::string> call() {
    std::map<std::string, std::string> fields;
    // Each line splits at its first ": ", so a value may hold another one: "option multiple: b
    // True" gives the key "option multiple" and the value "b True". A child that has ended gives
    // "", which has no colon; the break then prevents an endless loop.
    for (std::string text = line(); text != "end"; text = line()) {
      const size_t colon = text.find(": ");
      if (colon == std::string::npos) {
        ADD_FAILURE() << "no call, but: " << text;
        break;
      }
      fields[text.substr(0, colon)] = text.substr(colon + 2);
    }
    return fields;
  }

  // Lets it answer one call made with --on-line.
  void allow_answer() const { EXPECT_EQ(write(input_, "\n", 1), 1); }

  std::string address;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::FILE* output_ = nullptr;
};

PortalRequest file_request() {
  PortalRequest request;
  request.title = "Select A File";
  request.filters = {{"All Supported Types", {"*.als", "*.bwproject", "*.song"}},
                     {"All Files", {"*"}}};
  return request;
}

PortalRequest folder_request() {
  PortalRequest request;
  request.title = "Select A Folder";
  request.directory = true;
  return request;
}

class PortalChooserTest : public ::testing::Test {
 protected:
  void SetUp() override { register_portal_chooser(interp_); }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  StandIn& start(const std::vector<std::string>& arguments) {
    stand_in_.reset();
    stand_in_ = std::make_unique<StandIn>(arguments);
    bus_.set(stand_in_->address);
    return *stand_in_;
  }

  // The result of the Tcl script, or "error: " and its message.
  std::string tcl(const std::string& script) {
    const int status = Tcl_Eval(interp_, script.c_str());
    // The interpreter's result is copied at once, as the next evaluation replaces it.
    return (status == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(interp_));
  }

  Tcl_Interp* interp_ = Tcl_CreateInterp();
  // Never the session's own bus, where a real portal may answer.
  ScopedVariable bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  // Declared last and so destroyed first, while the interpreter has already gone in TearDown.
  std::unique_ptr<StandIn> stand_in_;
};

TEST(FileUri, LocalFileUrisGiveTheirPaths) {
  EXPECT_EQ(path_of_file_uri("file:///home/u/set.als"), "/home/u/set.als");
  EXPECT_EQ(path_of_file_uri("file:///home/u/My%20Set%20%7Bold%7D.als"),
            "/home/u/My Set {old}.als");
  EXPECT_EQ(path_of_file_uri("file:///tmp/caf%C3%A9/na%C3%AFve%20%F0%9F%8E%B9.als"),
            "/tmp/café/naïve 🎹.als");
  // Escapes are decoded once: %25 becomes a plain percent sign and starts no new escape. An
  // escaped ? or # belongs to the name, while a bare one makes the URI refused, as the next test
  // shows.
  EXPECT_EQ(path_of_file_uri("file:///tmp/100%25%3F%23.als"), "/tmp/100%?#.als");
  EXPECT_EQ(path_of_file_uri("file:///tmp/raw é.als"), "/tmp/raw é.als");
  // The scheme's case does not matter, "localhost" counts as no host, and a single slash after the
  // scheme is enough.
  EXPECT_EQ(path_of_file_uri("FILE://localhost/tmp/a.als"), "/tmp/a.als");
  EXPECT_EQ(path_of_file_uri("file:/tmp/a.als"), "/tmp/a.als");
  EXPECT_EQ(path_of_file_uri("file:///"), "/");
}

TEST(FileUri, OtherUrisGiveNoPath) {
  // Refused here are other schemes and hosts, relative or missing paths, incomplete or non-hex
  // escapes, an escaped null byte, which no path can hold, and a query or fragment.
  for (const char* uri :
       {"", "/tmp/a.als", "https://example.com/a.als", "sftp://host/a.als", "file://host/a.als",
        "file://", "file:tmp/a.als", "file:///tmp/a%2.als", "file:///tmp/a%", "file:///tmp/a%zz",
        "file:///tmp/a%00b", "file:///tmp/a.als?x=1", "file:///tmp/a.als#part"})
    EXPECT_EQ(path_of_file_uri(uri), std::nullopt) << uri;
}

TEST_F(PortalChooserTest, ChosenFileComesBackAsItsPathAndTheCallSaysWhatIsChosen) {
  StandIn& portal = start({"file:///tmp/caf%C3%A9/My%20Set%20%25%5B1%5D.als"});
  EXPECT_EQ(choose_through_portal(file_request()), Paths{"/tmp/café/My Set %[1].als"});
  std::map<std::string, std::string> call = portal.call();
  EXPECT_EQ(call["title"], "Select A File");
  EXPECT_EQ(call["parent_window"], "");
  // An option is printed as its D-Bus type and then its value, so this checks the type sent as
  // well.
  EXPECT_EQ(call["option directory"], "b False");
  EXPECT_EQ(call["option multiple"], "b False");
  EXPECT_EQ(call["option modal"], "b True");
  EXPECT_EQ(call["option filters"],
            "a(sa(us)) [('All Supported Types', [(0, '*.als'), (0, '*.bwproject'), (0, "
            "'*.song')]), ('All Files', [(0, '*')])]");
  // The preselected filter has to repeat the first entry of the list in full, label and patterns
  // alike.
  EXPECT_EQ(call["option current_filter"],
            "(sa(us)) ('All Supported Types', [(0, '*.als'), (0, '*.bwproject'), (0, '*.song')])");
  EXPECT_TRUE(call["option handle_token"].starts_with("s 'updateToQuelmira2_"))
      << call["option handle_token"];
}

TEST_F(PortalChooserTest, FolderIsAskedForAsADirectory) {
  StandIn& portal = start({"file:///home/u/Projects%202024"});
  PortalRequest request = folder_request();
  request.parent_window = "x11:1a0000f";
  EXPECT_EQ(choose_through_portal(request), Paths{"/home/u/Projects 2024"});
  std::map<std::string, std::string> call = portal.call();
  EXPECT_EQ(call["title"], "Select A Folder");
  EXPECT_EQ(call["parent_window"], "x11:1a0000f");
  EXPECT_EQ(call["option directory"], "b True");
  // Without filters the option is left out, not sent as an empty list. count() is used because
  // operator[] would add the key.
  EXPECT_EQ(call.count("option filters"), 0u);
}

TEST_F(PortalChooserTest, EveryChosenLocalFileComesBackInOrder) {
  // The URI that is not local is dropped on its own; it neither fails the request nor disturbs the
  // order of the others.
  start({"file:///a/one.als", "https://example.com/two.als", "file:///b/three%20.song"});
  PortalRequest request = file_request();
  request.multiple = true;
  EXPECT_EQ(choose_through_portal(request), (Paths{"/a/one.als", "/b/three .song"}));
}

TEST_F(PortalChooserTest, AnsweredOnThePathThePortalGaveWhenItIgnoresTheToken) {
  start({"--legacy-handle", "file:///a/one.als"});
  EXPECT_EQ(choose_through_portal(file_request()), Paths{"/a/one.als"});
}

TEST_F(PortalChooserTest, CancelledOrOtherwiseClosedChoosesNothing) {
  // Both codes give an empty list although a URI came with them. It must not be nullopt, which
  // means that no portal answered and a Tk dialog should be shown instead.
  for (const char* code : {"1", "2"}) {
    SCOPED_TRACE(code);
    start({"--response", code, "file:///a/one.als"});
    EXPECT_EQ(choose_through_portal(file_request()), Paths{});
  }
}

TEST_F(PortalChooserTest, NoPortalAnswersWithoutBusServiceOrSuccess) {
  EXPECT_EQ(choose_through_portal(file_request()), std::nullopt) << "no bus";
  const std::vector<std::vector<std::string>> portals = {
      {"--absent"}, {"--fail"}, {"--vanish"}, {"--version", "2"}};
  for (const std::vector<std::string>& arguments : portals) {
    SCOPED_TRACE(arguments.front());
    start(arguments);
    // A folder is asked for because version 2 is too old for that, whereas a file request is
    // served even by version 1.
    EXPECT_EQ(choose_through_portal(folder_request()), std::nullopt);
  }
}

TEST_F(PortalChooserTest, FilesNeedNoNewerPortalThanTheFirst) {
  start({"--version", "1", "file:///a/one.als"});
  EXPECT_EQ(choose_through_portal(file_request()), Paths{"/a/one.als"});
}

// The stand-in answers only once the event loop has run a handler.
TEST_F(PortalChooserTest, EventLoopRunsWhileTheChooserIsOpen) {
  StandIn& portal = start({"--on-line", "file:///a/one.als"});
  Tcl_CreateTimerHandler(
      0, [](ClientData data) { static_cast<StandIn*>(data)->allow_answer(); }, &portal);
  EXPECT_EQ(choose_through_portal(file_request()), Paths{"/a/one.als"});
}

TEST_F(PortalChooserTest, TclCommandAnswersAsTheTkDialogs) {
  StandIn& portal = start({"file:///a/one%20%7B1%7D.als", "file:///a/two.als"});
  // Without -multiple the first path comes back bare, though two were answered. The extension .als
  // becomes the glob *.als, and the third element, TEXT, is not passed on.
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -parent . -title {Select A File} "
                "-filetypes {{{Ableton Live Sets} .als} {{All Files} * TEXT}}"),
            "/a/one {1}.als");
  std::map<std::string, std::string> call = portal.call();
  EXPECT_EQ(call["title"], "Select A File");
  EXPECT_EQ(call["parent_window"], "") << "no Tk, no window";
  EXPECT_EQ(call["option filters"],
            "a(sa(us)) [('Ableton Live Sets', [(0, '*.als')]), ('All Files', [(0, '*')])]");
  // With -multiple the result is a Tcl list, so the path with a space is wrapped in braces.
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -multiple 1"), "{/a/one {1}.als} /a/two.als");
  EXPECT_EQ(portal.call()["option multiple"], "b True");
  EXPECT_EQ(tcl("portal_choose tk_chooseDirectory -title {Select A Folder}"), "/a/one {1}.als");
  EXPECT_EQ(portal.call()["option directory"], "b True");
}

TEST_F(PortalChooserTest, TclCommandFailsWhereTheTkDialogMustServe) {
  StandIn& portal = start({"--response", "1"});
  // Cancelling is a success with an empty result, as with the Tk dialogs. An error would make the
  // caller open a second dialog after the user had dismissed the first.
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -title {Select A File}"), "") << "cancelled";
  EXPECT_EQ(portal.call()["title"], "Select A File");
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -initialdir /tmp"),
            "error: the portal's chooser takes no -initialdir /tmp");
  EXPECT_EQ(tcl("portal_choose tk_getSaveFile"), "error: no portal chooser for tk_getSaveFile");
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -filetypes {{x}}"), "error: bad file type: x");
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile -title"),
            "error: usage: portal_choose dialog ?option value ...?");
  // None of these reached the portal: its next call is the next one made.
  EXPECT_EQ(tcl("portal_choose tk_chooseDirectory -title Second"), "");
  EXPECT_EQ(portal.call()["title"], "Second");
  start({"--absent"});
  EXPECT_EQ(tcl("portal_choose tk_getOpenFile"), "error: no desktop portal answers");
}

}  // namespace
}  // namespace updateToQuelmira2
