// Work spread over threads and taken in order: the results reach the caller in the items'
// order whatever the threads, an item's failure in its turn, begun no further ahead than the
// depth allows. (The pipeline's own depth bound: TasksTest.)
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Tasks.h"

namespace qp {
namespace {

const int kLavoratori[] = {1, 2, 3, 8};

TEST(RunInOrderTest, ResultsAreTakenInTheItemsOrder) {
  for (const int lavoratori : kLavoratori) {
    for (const size_t quanti : {size_t{0}, size_t{1}, size_t{2}, size_t{50}}) {
      SCOPED_TRACE(std::to_string(lavoratori) + " workers, " + std::to_string(quanti) + " items");
      std::vector<size_t> presi;
      std::vector<std::string> risultati;
      RunInOrder<std::string>(
          quanti, lavoratori, [](size_t i) { return "file " + std::to_string(i); },
          [&](size_t i, std::string& r) {
            presi.push_back(i);
            risultati.push_back(std::move(r));
          });
      ASSERT_EQ(presi.size(), quanti);
      for (size_t i = 0; i < quanti; ++i) {
        EXPECT_EQ(presi[i], i);
        EXPECT_EQ(risultati[i], "file " + std::to_string(i));
      }
    }
  }
}

// The first item's work waits until the third one's is done: they run at once, and the third
// result still comes after the first.
TEST(RunInOrderTest, ALaterItemDoneFirstWaitsForItsTurn) {
  for (const int lavoratori : {2, 3, 8}) {
    SCOPED_TRACE(lavoratori);
    std::promise<void> terzo_fatto;
    std::shared_future<void> attesa = terzo_fatto.get_future().share();
    std::vector<std::string> presi;
    RunInOrder<std::string>(
        5, lavoratori,
        [&](size_t i) {
          if (i == 0) attesa.wait();
          if (i == 2) terzo_fatto.set_value();
          return std::to_string(i);
        },
        [&](size_t, std::string& r) { presi.push_back(r); });
    EXPECT_EQ(presi, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  }
}

// An item that fails is thrown in its turn: every earlier one has been taken, no later one
// is taken, and the threads are gone (the lambdas' captures die with this scope).
TEST(RunInOrderTest, AFailureComesInItsTurnAndStopsTheRest) {
  struct Caso {
    const char* nome;
    bool nel_lavoro;  // the work fails, else the taking
  };
  const Caso casi[] = {{"in the work", true}, {"in the taking", false}};
  for (const Caso& caso : casi) {
    for (const int lavoratori : kLavoratori) {
      SCOPED_TRACE(std::string(caso.nome) + ", " + std::to_string(lavoratori) + " workers");
      std::vector<size_t> presi;
      std::atomic<size_t> iniziati{0};
      try {
        RunInOrder<size_t>(
            100, lavoratori,
            [&](size_t i) {
              ++iniziati;
              if (caso.nel_lavoro && (i == 7 || i == 9)) {
                throw std::runtime_error("guasto " + std::to_string(i));
              }
              return i;
            },
            [&](size_t i, size_t&) {
              if (!caso.nel_lavoro && (i == 7 || i == 9)) {
                throw std::runtime_error("guasto " + std::to_string(i));
              }
              presi.push_back(i);
            });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "guasto 7");
      }
      EXPECT_EQ(presi, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
      // Begun at most as far ahead as the depth lets.
      EXPECT_LE(iniziati.load(), 8u + 2 * static_cast<size_t>(lavoratori));
    }
  }
}

}  // namespace
}  // namespace qp
