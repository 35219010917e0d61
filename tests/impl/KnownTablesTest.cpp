// The memo of record tables known to exist.
#include <string>

#include <gtest/gtest.h>

#include "KnownTables.h"

using org::quillfen::server::api::KnownTables;

TEST(KnownTables, ForgetsOneTableOrOneRealmOnly) {
  KnownTables known;
  for (const char *realm : {"r", "r2", "", "q"})
    for (const char *storage : {"", "s", "t"}) known.add(realm, storage);
  known.forget("r", "s");
  EXPECT_FALSE(known.contains("r", "s"));
  EXPECT_TRUE(known.contains("r", "t"));
  known.forget_realm("r");
  for (const char *storage : {"", "s", "t"}) {
    EXPECT_FALSE(known.contains("r", storage)) << storage;
    // Realms that sort next to it, or start like it, keep theirs.
    EXPECT_TRUE(known.contains("r2", storage)) << storage;
    EXPECT_TRUE(known.contains("", storage)) << storage;
    EXPECT_TRUE(known.contains("q", storage)) << storage;
  }
}

// A client that writes ever new storages cannot make it grow without end.
TEST(KnownTables, StaysBounded) {
  KnownTables known;
  for (std::size_t i = 0; i < 3 * KnownTables::kLimit; ++i) {
    known.add("r", "s" + std::to_string(i));
    ASSERT_LE(known.size(), KnownTables::kLimit);
    ASSERT_TRUE(known.contains("r", "s" + std::to_string(i)));
  }
}
