// The move by copy as written once above the systems' steps, over a fake of
// those steps: which steps run, in what order, and what the mover is told
// when each of them fails; and FileSystem::copy_file over a system that
// gives such fakes. The steps themselves run on the real system in
// mover_test.cc, faults_test.cc and copy_path_test.cc.
#include "platform/move_by_copy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support.h"

namespace kelpie::test {
namespace {

// Steps that do nothing but record their names, and fail where told.
class FakeCopySteps : public CopySteps {
 public:
  std::map<std::string, int> fails;  ///< a step's name and the code it fails with
  bool lost = false;                 ///< a failing copy_stands tells that the copy is gone
  bool unnamed = true;               ///< what unname_copy answers
  bool still_named = true;           ///< what copy_still_named answers
  std::string steps;                 ///< every step's name, in order, each after a blank
  std::string* record = nullptr;     ///< when set, gets every step's name as `steps` does

  Status hold_source() override { return step("hold"); }
  Status target_free() override { return step("target"); }
  Status open_copy() override { return step("open"); }
  Status copy_bytes(std::uint64_t& copied) override {
    copied = 6;
    return step("copy");
  }
  Status seal_copy() override { return step("seal"); }
  Status source_unchanged(std::uint64_t copied) override {
    EXPECT_EQ(copied, 6u);
    return step("unchanged");
  }
  Status stage_copy() override { return step("stage"); }
  Status claim_source() override { return step("claim"); }
  void unstage_copy() override { (void)step("unstage"); }
  Status name_copy() override { return step("name"); }
  Status sync_target() override { return step("sync_target"); }
  bool unname_copy() override {
    (void)step("unname");
    return unnamed;
  }
  Status copy_stands(bool& gone) override {
    Status s = step("stands");
    gone = !s.ok() && lost;
    return s;
  }
  Status delete_source() override { return step("delete"); }
  bool copy_still_named() override {
    (void)step("still_named");
    return still_named;
  }
  Status write_back(std::string& name) override {
    Status s = step("write_back");
    if (s.ok()) name = "abc.pkt";
    return s;
  }
  Status sync_source() override { return step("sync_source"); }

 private:
  Status step(const std::string& name) {
    steps += " " + name;
    if (record) *record += " " + name;
    auto it = fails.find(name);
    return Status::of(it == fails.end() ? 0 : it->second);
  }
};

const char* const up_to_claim = " hold target open copy seal unchanged stage claim";
const char* const up_to_sync = " hold target open copy seal unchanged stage claim name sync_target";

// A CopyOutcome as a table gives it: the codes of its two statuses.
struct Ended {
  int copy = 0;
  int remove = 0;
  bool given_up = false;
  bool copy_gone = false;
  std::string written_back = {};
};

struct Case {
  const char* what;
  std::map<std::string, int> fails = {};
  bool replacing = false;
  bool give_up = false;
  bool lost = false;
  bool unnamed = true;
  bool still_named = true;
  int before_delete = 0;
  std::string steps = {};  ///< after `up_to_sync`, or in full when it begins with " hold"
  Ended outcome = {};
};

TEST(MoveByCopy, RunsEachStepInTurnAndTellsHowTheMoveEnded) {
  int cancelled = cancelled_code();
  const Case cases[] = {
      {.what = "moved", .steps = " stands delete still_named sync_source", .outcome = {0, 0}},
      {.what = "moved over an older file",
       .replacing = true,
       .steps = " stands delete still_named sync_source",
       .outcome = {0, 0}},
      {.what = "the source cannot be held",
       .fails = {{"hold", 5}},
       .steps = " hold",
       .outcome = {5, 0}},
      {.what = "the name is taken before the copy",
       .fails = {{"target", 17}},
       .steps = " hold target",
       .outcome = {17, 0}},
      {.what = "the copy fails",
       .fails = {{"copy", 28}},
       .steps = " hold target open copy",
       .outcome = {28, 0}},
      {.what = "the source changed",
       .fails = {{"unchanged", 16}},
       .steps = " hold target open copy seal unchanged",
       .outcome = {16, 0}},
      {.what = "the copy cannot be named",
       .fails = {{"stage", 17}},
       .steps = " hold target open copy seal unchanged stage",
       .outcome = {17, 0}},
      {.what = "the source cannot be claimed",
       .fails = {{"claim", 16}},
       .steps = std::string(up_to_claim) + " unstage",
       .outcome = {16, 0}},
      {.what = "the caller gives up",
       .give_up = true,
       .steps = std::string(up_to_claim) + " unstage",
       .outcome = {cancelled, 0, true}},
      {.what = "the older file cannot be replaced",
       .fails = {{"name", 13}},
       .replacing = true,
       .steps = std::string(up_to_claim) + " name unstage",
       .outcome = {13, 0}},
      {.what = "the new name is not on the disk",
       .fails = {{"sync_target", 5}},
       .steps = " unname",
       .outcome = {5, 0}},
      {.what = "the new name is not on the disk and stays",
       .fails = {{"sync_target", 5}},
       .unnamed = false,
       .steps = " unname",
       .outcome = {0, 5}},
      {.what = "the new name over an older file is not on the disk",
       .fails = {{"sync_target", 5}},
       .replacing = true,
       .outcome = {0, 5}},
      {.what = "the delete is refused before it is tried", .before_delete = 13, .outcome = {0, 13}},
      {.what = "the copy went before the delete",
       .fails = {{"stands", 2}},
       .lost = true,
       .steps = " stands",
       .outcome = {2, 0}},
      {.what = "the copy cannot be asked before the delete",
       .fails = {{"stands", 16}},
       .steps = " stands",
       .outcome = {0, 16}},
      {.what = "the source cannot be deleted",
       .fails = {{"delete", 13}},
       .steps = " stands delete",
       .outcome = {0, 13}},
      {.what = "the copy went right after the delete",
       .still_named = false,
       .steps = " stands delete still_named write_back",
       .outcome = {0, 0, false, false, "abc.pkt"}},
      {.what = "the copy went and the write-back failed",
       .fails = {{"write_back", 28}},
       .still_named = false,
       .steps = " stands delete still_named write_back",
       .outcome = {0, 28, false, true}},
      {.what = "the delete is not on the disk",
       .fails = {{"sync_source", 5}},
       .steps = " stands delete still_named sync_source",
       .outcome = {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCopySteps steps;
    steps.fails = c.fails;
    steps.lost = c.lost;
    steps.unnamed = c.unnamed;
    steps.still_named = c.still_named;
    CopyHooks hooks;
    int asked = 0;
    hooks.give_up = [&] {
      ++asked;
      return c.give_up;
    };
    hooks.before_delete = [&] { return Status::of(c.before_delete); };

    CopyOutcome outcome = move_by_copy(steps, c.replacing, hooks);

    std::string expected = c.steps.starts_with(" hold") ? c.steps : up_to_sync + c.steps;
    EXPECT_EQ(steps.steps, expected);
    EXPECT_EQ(asked, steps.steps.find(" claim") != std::string::npos && !c.fails.contains("claim"))
        << "asked once the source is claimed, never before";
    EXPECT_EQ(outcome.copy.code(), c.outcome.copy);
    EXPECT_EQ(outcome.remove.code(), c.outcome.remove);
    EXPECT_EQ(outcome.given_up, c.outcome.given_up);
    EXPECT_EQ(outcome.copy_gone, c.outcome.copy_gone);
    EXPECT_EQ(outcome.written_back, c.outcome.written_back);
  }
}

// The real file system but for the copy's steps, which are fakes.
class FakeCopyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::map<std::string, int> fails;  ///< as FakeCopySteps::fails
  int refused = 0;                   ///< nonzero: no steps are given, with this code
  std::string taken;                 ///< the steps taken

  Status copy_steps(DirHandle&, const std::string&, DirHandle&, const std::string&, const std::string&,
                    std::unique_ptr<CopySteps>& steps) override {
    if (refused != 0) return Status::of(refused);
    auto fake = std::make_unique<FakeCopySteps>();
    fake->fails = fails;
    fake->record = &taken;
    steps = std::move(fake);
    return Status();
  }
};

// copy_file takes the steps its system gives in the order above, tells
// whether an older file goes, and hands the caller's last word on.
TEST(CopyFile, TakesTheSystemsStepsInTurn) {
  struct CopyCase {
    const char* what;
    const char* older = "";
    std::map<std::string, int> fails = {};
    bool give_up = false;
    int refused = 0;
    std::string steps = {};
    Ended outcome = {};
  };
  const CopyCase cases[] = {
      {.what = "moved", .steps = std::string(up_to_sync) + " stands delete still_named sync_source"},
      {.what = "an older file's place taken, its name not on the disk",
       .older = "OLD.PKT",
       .fails = {{"sync_target", 5}},
       .steps = up_to_sync,
       .outcome = {0, 5}},
      {.what = "the caller gives up",
       .give_up = true,
       .steps = std::string(up_to_claim) + " unstage",
       .outcome = {cancelled_code(), 0, true}},
      {.what = "the system gives no steps", .refused = 2, .outcome = {2, 0}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::unique_ptr<FileSystem> real = make_system_file_system();
    FakeCopyFileSystem fs(*real);
    fs.fails = c.fails;
    fs.refused = c.refused;
    std::unique_ptr<DirHandle> handle;
    ASSERT_TRUE(fs.open_directory(dir.path(), handle).ok());

    CopyOutcome outcome = fs.copy_file(*handle, "a.pkt", *handle, "A.PKT", c.older, [&] { return c.give_up; });

    EXPECT_EQ(fs.taken, c.steps);
    EXPECT_EQ(outcome.copy.code(), c.outcome.copy);
    EXPECT_EQ(outcome.remove.code(), c.outcome.remove);
    EXPECT_EQ(outcome.given_up, c.outcome.given_up);
  }
}

}  // namespace
}  // namespace kelpie::test
