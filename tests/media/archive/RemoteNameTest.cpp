#include <gmock/gmock.h>

#include <string>

#include "media/archive/ArchiveStore.h"
#include "media/archive/RemoteName.h"

namespace tarn_test {
namespace {

using tarn::RemoteName;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RemoteName, NamesWithoutADescriptionAreShownAsTheyAre) {
  for (const char* place : {"vans:fleet/2026", "/mnt/archive", "/mnt/a,b:c", ":local:/mnt/x", ""}) {
    const RemoteName name(place);
    EXPECT_EQ(name.shown(), place);
    EXPECT_EQ(name.hide("nothing of a, b or 2026 is hidden"), "nothing of a, b or 2026 is hidden");
  }
}

TEST(RemoteName, WhatADescriptionSaysIsNotShown) {
  EXPECT_EQ(RemoteName(":sftp,host=a.example,user=me,pass=Abcd-1234:fleet").shown(),
            ":sftp,...:fleet");
  EXPECT_EQ(RemoteName("vans,token='{\"a\":\"b,c\"}':fleet").shown(), "vans,...:fleet");
  EXPECT_EQ(RemoteName(":webdav,url='http://127.0.0.1:80':").shown(), ":webdav,...:");
  // A quote that is never closed.
  EXPECT_EQ(RemoteName(":webdav,pass='Abcd-1234:fleet").shown(), ":webdav,...");
}

TEST(RemoteName, NoTextTellsWhatOpensTheRemote) {
  const RemoteName name(
      ":webdav,url='https://me:Secret0@a.example/x',pass=\"Ab,cd\"\"1234\",user=somebody,"
      "vendor=other:fleet");
  const std::string text = name.hide(
      "cannot open \"webdav,pass=Ab,cd\"1234\" of somebody at https://me:Secret0@a.example/x, "
      "vendor other, given pass=\"Ab,cd\"\"1234\"");
  EXPECT_THAT(text, Not(HasSubstr("1234")));
  EXPECT_THAT(text, Not(HasSubstr("Secret0")));
  EXPECT_THAT(text, Not(HasSubstr("somebody")));
  EXPECT_THAT(text, HasSubstr("vendor other"));
  // Where it is helps whoever looks for the fault.
  const RemoteName sftp(":sftp,host=a.example,port=2222,key_pem='-----BEGIN':x");
  EXPECT_EQ(sftp.hide("dial a.example:2222: -----BEGIN"), "dial a.example:2222: ...");
}

// Whatever rclone says, or that there is none: the system log lies on the card.
TEST(RemoteName, ErrorsOfARemoteDoNotTellItsPassword) {
  std::string error;
  const auto store =
      tarn::ArchiveStore::open(":webdav,url='http://127.0.0.1:1',pass=Abcd-1234:fleet", &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<tarn::ArchiveStore::Object> objects;
  EXPECT_FALSE(store->list("", &objects));
  EXPECT_THAT(store->error(), HasSubstr(":webdav,...:fleet: "));
  EXPECT_THAT(store->error(), Not(HasSubstr("Abcd-1234")));
}

}  // namespace
}  // namespace tarn_test
