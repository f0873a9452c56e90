// Text written piece by piece in runtime memory, and handed over without a copy.
#include <quorvane/client.hpp>
#include <quorvane/text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace quorvane::test {
namespace {

TEST(Text, AppendingAcrossManyGrowthsKeepsEveryPiece) {
  Text text;
  std::string expected;
  // Pieces of every length up to past the allocator's own mapping threshold, so the text grows
  // both by copying and in place.
  for (size_t i = 0; expected.size() < (size_t{3} << 20); ++i) {
    const std::string piece(i % 97, static_cast<char>('a' + i % 26));
    text += piece;
    expected += piece;
  }
  EXPECT_EQ(text.view(), expected);
  EXPECT_EQ(text.size(), expected.size());
}

TEST(Text, ReleaseGivesATextOfExactlyItsSizeEndedByNul) {
  Text text("北京华信");
  text.reserve(1 << 20);
  qv_text raw = text.release();
  ASSERT_NE(raw.data, nullptr);
  EXPECT_EQ(std::string(raw.data, raw.size), "北京华信");
  EXPECT_EQ(raw.data[raw.size], '\0');
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.view(), "") << "released: the object is empty";
  qv_text_clear(&raw);

  Text never_written;
  raw = never_written.release();
  EXPECT_EQ(raw.data, nullptr);
  EXPECT_EQ(raw.size, 0u);
}

TEST(Text, AVariantTakesTheTextOver) {
  Text text(std::string(100'000, 'x'));
  Variant value(std::move(text));
  EXPECT_EQ(value.type(), QV_VT_TEXT);
  EXPECT_EQ(value.text_view(), std::string(100'000, 'x'));
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move): a moved-from Text is empty
}

TEST(Text, ResizeKeepsTheShorterPrefixAndEndsWithNul) {
  qv_text raw{};
  ASSERT_EQ(qv_text_set(&raw, "abcdef", 6), QV_OK);
  ASSERT_EQ(qv_text_resize(&raw, 3), QV_OK);
  EXPECT_EQ(std::string(raw.data, raw.size), "abc");
  EXPECT_EQ(raw.data[3], '\0');
  ASSERT_EQ(qv_text_resize(&raw, 1 << 20), QV_OK);
  EXPECT_EQ(std::string(raw.data, 3), "abc");
  EXPECT_EQ(raw.size, size_t{1} << 20);
  EXPECT_EQ(raw.data[raw.size], '\0');
  EXPECT_NE(qv_text_resize(&raw, SIZE_MAX), QV_OK);
  EXPECT_EQ(raw.size, size_t{1} << 20) << "a failed resize leaves the text as it was";
  EXPECT_NE(qv_text_resize(nullptr, 1), QV_OK);
  qv_text_clear(&raw);
}

}  // namespace
}  // namespace quorvane::test
