/*
 * Tests of a single operation driven directly, with recording definitions and a recording observer
 * and no executor. Each test configures the operation with SetOperation and SetObserver and then
 * runs it in one of three ways. A plain run calls OnExecute and then OnReturn with the same result
 * dictionary, then the observer. A run with extra arguments calls only OnExecute and can hand the
 * result to the caller. ReturnOperation calls only OnReturn.
 */
#include "common/PMOperation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pm_operation_test {

// Records the calls it gets; OnExecute answers with the arguments it saw plus "Done".
class RecordingDefs : public PMOperationDefs {
 public:
  void OnExecute(const std::string& name, PMDictionary* arguments, PMDictionary* result) override {
    calls.push_back("execute " + name);
    executed_with = *arguments;
    (*result)["Done"] = PMObj(true);
    // Kept as a pointer so tests can check that OnReturn and the caller receive this same
    // dictionary.
    execute_result = result;
  }
  void OnReturn(const std::string& name, PMDictionary* result) override {
    calls.push_back("return " + name);
    return_result = result;
    // A null result is recorded as having no "Done".
    returned_done = result && result->count("Done");
  }
  std::vector<std::string> calls;
  PMDictionary executed_with;
  PMDictionary* execute_result = nullptr;
  PMDictionary* return_result = nullptr;
  bool returned_done = false;
};

class RecordingObserver : public PMOperationObserver {
 public:
  void OnOperationDone(int status) override { statuses.push_back(status); }
  std::vector<int> statuses;
};

PMDictionary Args(int a) {
  PMDictionary d;
  d["A"] = PMObj(a);
  return d;
}

TEST(PMOperationTest, SetOperationCopiesArgumentsEntryByEntry) {
  RecordingDefs defs;
  PMOperation operation;
  PMDictionary args = Args(1);
  args["B"] = PMObj("b");
  EXPECT_TRUE(operation.SetOperation(&defs, "FeatureInit", args));
  EXPECT_TRUE(operation.SetOperation(&defs, "FeatureStart", Args(2)));  // A replaced, B kept
  // Changing and clearing the caller's dictionary afterwards does not reach the operation: its
  // arguments were copied.
  args["B"] = PMObj("changed");
  args.clear();
  EXPECT_EQ(operation.GetOperationName(), "FeatureStart");

  EXPECT_TRUE(operation.ExecOperation());
  EXPECT_EQ(static_cast<int>(defs.executed_with["A"]), 2);
  EXPECT_STREQ(defs.executed_with["B"].GetStr(), "b");
}

TEST(PMOperationTest, PlainRunExecutesThenReturnsTheSameResultThenTellsTheObserver) {
  RecordingDefs defs;
  RecordingObserver observer;
  PMOperation operation;
  operation.SetOperation(&defs, "Restart_Feature_Hoster", PMDictionary());
  EXPECT_TRUE(operation.ExecOperation());
  EXPECT_EQ(defs.calls, (std::vector<std::string>{"execute Restart_Feature_Hoster",
                                                  "return Restart_Feature_Hoster"}));
  EXPECT_EQ(defs.execute_result, defs.return_result);
  EXPECT_TRUE(defs.returned_done);
  // With no observer set, nothing is reported.
  EXPECT_TRUE(observer.statuses.empty());

  operation.SetObserver(&observer);
  operation.ExecOperation();
  EXPECT_EQ(observer.statuses, (std::vector<int>{2}));
}

TEST(PMOperationTest, RunWithExtraArgumentsMergesOwnOverExtraAndSkipsOnReturn) {
  struct Case {
    const char* label;
    bool extra;
    bool want_result;
  } cases[] = {{"extra and result", true, true},
               {"extra, no result", true, false},
               {"no extra, result", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingDefs defs;
    RecordingObserver observer;
    PMOperation operation;
    operation.SetOperation(&defs, "VSAR_Restart_AudioRender", Args(2));
    operation.SetObserver(&observer);
    PMDictionary extra = Args(1);
    extra["E"] = PMObj(5);
    PMDictionary* result = nullptr;
    EXPECT_TRUE(
        operation.ExecOperation(c.extra ? &extra : nullptr, c.want_result ? &result : nullptr));
    EXPECT_EQ(defs.calls, (std::vector<std::string>{"execute VSAR_Restart_AudioRender"}));
    // The operation's own A (2) wins over the extra A (1), while E is added from the extra
    // arguments.
    EXPECT_EQ(static_cast<int>(defs.executed_with["A"]), 2);
    EXPECT_EQ(defs.executed_with.count("E"), c.extra ? 1u : 0u);
    EXPECT_EQ(extra.size(), 2u);  // the caller's extra arguments are untouched
    EXPECT_EQ(observer.statuses, (std::vector<int>{2}));
    if (c.want_result) {
      ASSERT_NE(result, nullptr);
      // The dictionary handed back is the very one OnExecute filled.
      EXPECT_EQ(result, defs.execute_result);
      EXPECT_TRUE(static_cast<bool>((*result)["Done"]));
      delete result;  // the caller owns it
    }
  }
}

TEST(PMOperationTest, ReturnOperationHandsTheResultToOnReturn) {
  RecordingDefs defs;
  PMOperation operation;
  operation.SetOperation(&defs, "FeatureStart", PMDictionary());
  PMDictionary result;
  operation.ReturnOperation(&result);
  EXPECT_EQ(defs.calls, (std::vector<std::string>{"return FeatureStart"}));
  // OnReturn receives the caller's own dictionary, not a copy.
  EXPECT_EQ(defs.return_result, &result);
}

}  // namespace pm_operation_test
