#include "platform/call_order.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::platform {
namespace {

// Calls that name themselves by command, and the refusals they got.
struct Recorder {
  std::vector<std::string> replies;
  Invoke call(const std::string& name) {
    Invoke c;
    c.command = name;
    c.responder = std::make_shared<InvokeResponder>([this, name](InvokeReply r) {
      if (r.kind == InvokeReply::Kind::Error) replies.push_back(name + ": " + r.data);
    });
    return c;
  }
};

// Serves the calls let through, in order, and answers their names.
std::vector<std::string> serve(std::vector<Invoke> calls) {
  std::vector<std::string> out;
  for (auto& c : calls) {
    out.push_back(c.command);
    c.responder->resolve_json("null");
  }
  return out;
}

TEST(CallOrder, ServesEachDocumentInPageOrderWhateverTheArrivalOrder) {
  struct Arrival {
    std::string document;
    std::uint64_t number;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> served;  // "document:number" in serving order
  } cases[] = {
      {"in order", {{"a", 0}, {"a", 1}, {"a", 2}}, {"a:0", "a:1", "a:2"}},
      // A long body (0) is overtaken by a short one (1): 1 waits for 0.
      {"a short call overtakes a long one", {{"a", 1}, {"a", 0}, {"a", 2}}, {"a:0", "a:1", "a:2"}},
      {"reversed", {{"a", 3}, {"a", 2}, {"a", 1}, {"a", 0}}, {"a:0", "a:1", "a:2", "a:3"}},
      // Two documents (two web views, or a page and the one before it) never wait on each other.
      {"documents are independent",
       {{"a", 1}, {"b", 0}, {"b", 1}, {"a", 0}},
       {"b:0", "b:1", "a:0", "a:1"}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    CallOrder order;
    std::vector<std::string> served;
    for (const auto& a : c.arrivals) {
      const std::string name = a.document + ":" + std::to_string(a.number);
      for (auto& name_served : serve(order.arrive(a.document, a.number, recorder.call(name))))
        served.push_back(name_served);
    }
    EXPECT_EQ(served, c.served) << c.name;
    EXPECT_EQ(order.waiting(), 0u) << c.name;
  }
}

TEST(CallOrder, ASkippedNumberLetsTheLaterCallsGoAndALateArrivalIsRefused) {
  Recorder recorder;
  CallOrder order;
  EXPECT_TRUE(order.arrive("a", 1, recorder.call("one")).empty());
  EXPECT_EQ(order.waiting(), 1u);
  EXPECT_EQ(serve(order.skip("a", 0)), std::vector<std::string>{"one"});
  // Call 0 turns up after all: never served out of turn, and answered.
  EXPECT_TRUE(order.arrive("a", 0, recorder.call("zero")).empty());
  // A repeated number is refused too.
  EXPECT_TRUE(order.arrive("a", 1, recorder.call("again")).empty());
  EXPECT_EQ(recorder.replies, (std::vector<std::string>{"zero: IPC call 0 arrived out of turn",
                                                        "again: IPC call 1 arrived out of turn"}));
}

TEST(CallOrder, AForgottenDocumentAnswersTheCallsItHeld) {
  Recorder recorder;
  CallOrder order;
  // Call 0 of the first page never arrives: the page went away while its body was read.
  EXPECT_TRUE(order.arrive("gone", 1, recorder.call("held")).empty());
  for (std::size_t i = 0; i < CallOrder::kDocuments; ++i) {
    const std::string doc = "page" + std::to_string(i);
    EXPECT_EQ(serve(order.arrive(doc, 0, recorder.call(doc))), std::vector<std::string>{doc});
  }
  EXPECT_EQ(order.waiting(), 0u);
  ASSERT_EQ(recorder.replies.size(), 1u);
  EXPECT_EQ(recorder.replies[0], "held: command ended without a reply");
}

TEST(CallOrder, ACallFarAheadOfItsTurnIsRefusedAtOnceAndItsTurnPasses) {
  Recorder recorder;
  CallOrder order;
  const std::uint64_t last = CallOrder::kWindow - 1;
  EXPECT_TRUE(order.arrive("a", last, recorder.call("last in window")).empty());
  EXPECT_TRUE(order.arrive("a", last + 1, recorder.call("past window")).empty());
  EXPECT_TRUE(order.skip("a", last + 2).empty());
  EXPECT_EQ(order.waiting(), 1u) << "only the call inside the window waits";
  ASSERT_EQ(recorder.replies.size(), 1u);
  EXPECT_EQ(recorder.replies[0],
            "past window: IPC call 65536 is too far ahead of its turn (0 is next, and at most "
            "65536 calls may wait)");
  // The numbers before the window's last come in: the refused and the skipped number beyond it
  // hold nothing back, and the call after them is served at once.
  for (std::uint64_t n = 0; n + 1 < last; ++n) EXPECT_TRUE(order.skip("a", n).empty());
  EXPECT_EQ(serve(order.skip("a", last - 1)), std::vector<std::string>{"last in window"});
  EXPECT_EQ(serve(order.arrive("a", last + 3, recorder.call("after"))),
            std::vector<std::string>{"after"});
  // The refused number, sent again, is never served.
  EXPECT_TRUE(order.arrive("a", last + 1, recorder.call("again")).empty());
  EXPECT_EQ(recorder.replies.back(), "again: IPC call 65536 arrived out of turn");
  EXPECT_EQ(order.waiting(), 0u);
}

TEST(CallOrder, OtherDocumentsNeverPushTheLiveOneOut) {
  Recorder recorder;
  CallOrder order;
  EXPECT_TRUE(order.open("live").empty());
  EXPECT_EQ(serve(order.arrive("live", 1, recorder.call("live 1"))),
            std::vector<std::string>{"live 1"});
  for (std::size_t i = 0; i < 3 * CallOrder::kDocuments; ++i)
    (void)order.arrive("other" + std::to_string(i), 1, recorder.call("other"));
  // The live document still knows that call 2 is its next.
  EXPECT_EQ(serve(order.arrive("live", 2, recorder.call("live 2"))),
            std::vector<std::string>{"live 2"});
  EXPECT_TRUE(recorder.replies.size() >= 2 * CallOrder::kDocuments) << "forgotten ones answered";
}

}  // namespace
}  // namespace tavrin::platform
