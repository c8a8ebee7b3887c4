/*
 * Drives a reader that parses pages of objects and hands each object to a callback. The order of
 * calls is read with a page's text and the number of objects listed so far, then wait, which gives
 * the count taken or an error. One reader serves many pages, also after a refused page or a
 * callback that threw.
 */
#include "zotero/page_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tavrin::zotero {
namespace {

// The body starts as "[", so a size above 1 means an object is already there and a comma is due.
std::string page_of(std::initializer_list<const char*> keys) {
  std::string body = "[";
  for (const char* key : keys) {
    if (body.size() > 1) body += ',';
    body += std::string(R"({"key":")") + key + R"(","version":1,"data":{}})";
  }
  return body + "]";
}

// The reader is limited to 4 objects in all. With 3 listed, a page of two would make 5 and is
// refused as a body error, while a page of one fits exactly. The expected keys add up over the
// cases; "D" is missing after the refused pages although it came first in both.
TEST(PageReader, PagesAreTakenInOrderAndARefusedPageHandsNothing) {
  std::vector<std::string> taken;
  const PageReader::Take take = [&](ZoteroApiObject&& object) { taken.push_back(object.key); };
  PageReader reader(take, 4);
  struct Case {
    std::string body;
    std::size_t listed;
    PageReader::Taken answer;
    std::vector<std::string> taken;
  } cases[] = {
      {page_of({"A", "B"}), 0, 2u, {"A", "B"}},
      {page_of({"C"}), 2, 1u, {"A", "B", "C"}},
      {R"([{"key":"D"},{"key":1}])",
       3,
       support::unexpected(HttpErrorKind::decode),
       {"A", "B", "C"}},
      {page_of({"D", "E"}), 3, support::unexpected(HttpErrorKind::body), {"A", "B", "C"}},
      {page_of({"D"}), 3, 1u, {"A", "B", "C", "D"}},
  };
  for (auto& c : cases) {
    reader.read(c.body, c.listed);
    const auto answer = reader.wait();
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.body;
    if (answer) {
      EXPECT_EQ(*answer, *c.answer);
    } else {
      EXPECT_EQ(answer.error(), c.answer.error());
    }
    EXPECT_EQ(taken, c.taken) << c.body;
  }
}

// The exception surfaces in wait, not in read, and does not stay behind: the second page gives its
// own count of 1.
TEST(PageReader, WhatTakeThrowsComesBackFromWaitAndTheReaderGoesOn) {
  int calls = 0;
  const PageReader::Take take = [&](ZoteroApiObject&&) {
    if (++calls == 1) throw std::runtime_error("full");
  };
  PageReader reader(take, 100);
  reader.read(page_of({"A"}), 0);
  EXPECT_THROW((void)reader.wait(), std::runtime_error);
  reader.read(page_of({"B"}), 0);
  EXPECT_EQ(reader.wait().value(), 1u);
}

TEST(PageReader, APageInHandIsFinishedBeforeTheReaderEnds) {
  std::vector<std::string> taken;
  const PageReader::Take take = [&](ZoteroApiObject&& object) { taken.push_back(object.key); };
  {
    PageReader reader(take, 100);
    reader.read(page_of({"A", "B"}), 0);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace tavrin::zotero
