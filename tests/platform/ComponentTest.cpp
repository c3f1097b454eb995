#include <gtest/gtest.h>

#include "platform/Component.h"

namespace qp {
namespace {

class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~Probe() override {
    if (log_) log_->push_back("free " + Name());
  }
  TComponent* watched = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    if (op == TOperation::opRemove && c == watched) watched = nullptr;
  }

 private:
  std::vector<std::string>* log_;
};

TEST(ComponentTest, FindComponentIgnoresAsciiCaseAndTakesTheFirstMatch) {
  TComponent root(nullptr);
  auto* a = new Probe(&root, "DcArchivi", nullptr);
  auto* b = new Probe(&root, "DCARCHIVI", nullptr);
  EXPECT_EQ(root.FindComponent("dcarchivi"), a);
  EXPECT_NE(root.FindComponent("dcarchivi"), b);
  EXPECT_EQ(root.FindComponent(""), nullptr);
  EXPECT_EQ(root.FindComponent("DcDocumentiGas"), nullptr);
  EXPECT_EQ(root.ComponentCount(), 2);
}

TEST(ComponentTest, OwnerFreesItsComponentsLastFirst) {
  std::vector<std::string> log;
  {
    TComponent root(nullptr);
    new Probe(&root, "first", &log);
    auto* second = new Probe(&root, "second", &log);
    new Probe(second, "child", &log);
  }
  // A component's own destructor body runs before its children go, as in the framework.
  EXPECT_EQ(log, (std::vector<std::string>{"free second", "free child", "free first"}));
}

TEST(ComponentTest, FreeNotificationClearsDanglingReferences) {
  TComponent root(nullptr);
  auto* table = new Probe(&root, "table", nullptr);
  auto* source = new Probe(&root, "source", nullptr);
  table->watched = source;
  table->FreeNotification(source);
  delete source;
  EXPECT_EQ(table->watched, nullptr);
  EXPECT_EQ(root.ComponentCount(), 1);
}

}  // namespace
}  // namespace qp
