// SHA-256 against the published test vectors, with the input cut into
// pieces of every awkward length.
#include <gtest/gtest.h>

#include <string>

#include "common/sha256.hpp"

namespace tolvanek {
namespace {

TEST(Sha256, PublishedVectorsInAnyPieces) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.digest);
    // Piece sizes around the 64-byte SHA-256 block: 55 is the longest input that still fits one
    // block with its 9 bytes of padding, and 63, 64 and 65 fall just under, on and over a block
    // boundary.
    for (size_t piece : {1u, 55u, 63u, 64u, 65u, 1000u}) {
      // The million-byte input is fed only in pieces of 64 or more, which avoids a million
      // one-byte Add calls.
      if (c.input.size() > 100000 && piece < 64) continue;
      Sha256 s;
      // substr cuts the last piece short: "abc" with piece 55 is one Add of 3 bytes, and the empty
      // input makes no Add at all.
      for (size_t at = 0; at < c.input.size(); at += piece) s.Add(std::string_view(c.input).substr(at, piece));
      // Streaming the piece size names the failing split.
      EXPECT_EQ(s.HexDigest(), c.digest) << piece;
    }
  }
}

}  // namespace
}  // namespace tolvanek
