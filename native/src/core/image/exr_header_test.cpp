/*
 * Tests the header check, mostly through decode_exr, by writing small valid OpenEXR files and then
 * damaging chosen bytes. add_metadata supplies attributes of several types, value_of finds one in
 * the written bytes, and set_u32 overwrites a size or count there. Comparing the exact error
 * message shows which check refused the file, not just that it failed.
 */
#include "core/image/decoders.hpp"
#include "core/image/exr_header.hpp"
#include "core/image/test_pictures.hpp"

#include <ImfFloatVectorAttribute.h>
#include <ImfPreviewImageAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfStringVectorAttribute.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace calvora::image {
namespace {

using namespace calvora::image::test_pictures;

// At 40 characters it exceeds the 31 allowed without the long-names flag.
std::string const long_name(40, 'n');
// This text and the next must match the messages in exr_header.cpp word for word.
std::string const damaged = "The OpenEXR header is damaged";
std::string const too_large = "An OpenEXR attribute claims more bytes than the file holds";

void add_metadata(Imf::Header& header)
{
    header.insert("owner", Imf::StringAttribute { "someone" });
    header.insert("views", Imf::StringVectorAttribute { { "left", "right" } });
    header.insert("weights", Imf::FloatVectorAttribute { { 0.25f, 0.5f } });
    Imf::PreviewRgba const grey { 128, 128, 128, 255 };
    // Six pixels for a 3 by 2 preview, so its value takes 8 + 6 * 4 = 32 bytes.
    std::vector<Imf::PreviewRgba> const preview(6, grey);
    header.insert("preview", Imf::PreviewImageAttribute { Imf::PreviewImage { 3, 2, preview.data() } });
    header.insert(long_name, Imf::StringAttribute { "needs the long-names flag" });
}

ByteVector with_metadata() { return write_exr(2, 1, std::vector<float>(8, 0.5f), add_metadata); }

// The attribute's value, just past its name, type and four-byte size.
std::uint8_t* value_of(ByteVector& exr, std::string const& name, std::string const& type, int occurrence = 0)
{
    // Both terminating zeros are part of the key, so a longer type name starting with the same
    // text does not match.
    std::string const key = name + '\0' + type + '\0';
    auto at = exr.begin();
    for (int i = 0; i <= occurrence; ++i) {
        // Later rounds start one byte past the previous match, so occurrence 1 finds the second
        // one.
        at = std::search(i == 0 ? exr.begin() : at + 1, exr.end(), key.begin(), key.end());
        EXPECT_NE(at, exr.end());
    }
    // The declared size sits four bytes before the returned pointer, which is why callers subtract
    // 4 to change it. The pointer goes into the vector's storage and dies if that is reallocated.
    return &*(at + static_cast<std::ptrdiff_t>(key.size()) + 4);
}

// Copies bytes because attribute values can start at unaligned addresses.
void set_u32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

TEST(ExrHeader, AcceptsTheAttributesWritersStore)
{
    auto const decoded = decode_exr(with_metadata());
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    EXPECT_EQ(decoded.value().width, 2u);

    // With two parts the decoded pixels must equal those of the single-part file.
    auto const parts = decode_exr(write_exr(2, 1, std::vector<float>(8, 0.5f), add_metadata, 2));
    ASSERT_FALSE(parts.is_error()) << parts.error().message;
    EXPECT_EQ(parts.value().pixels, decoded.value().pixels);
}

// A short file whose only attribute claims 600 MB, as a hostile picture would.
TEST(ExrHeader, RefusesAnAttributeLargerThanTheFileBeforeReadingIt)
{
    ByteVector exr;
    append_le32(exr, 20000630);
    append_le32(exr, 2);
    // The explicit length of 14 keeps the embedded zeros: 8 + 1 for the name, 4 + 1 for the type.
    append_text(exr, std::string("comments\0blob\0", 14));
    append_le32(exr, 600'000'000);
    exr.resize(exr.size() + 480, 'x');
    auto const decoded = decode_exr(exr);
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().message, too_large);
}

TEST(ExrHeader, RefusesHeadersTheReaderWouldReadOutOfStep)
{
    struct Case {
        char const* what;
        std::function<void(ByteVector&)> damage;
        std::string const& error;
    };
    // Byte 5 is the second byte of the version field, so clearing 0x04 there drops flag 0x400. A
    // size of 20 contradicts the 16 of a box2i, and a preview width of 60000 gives 120000 pixels
    // where 6 are stored. 0x80000000 is negative as a signed size, so it counts as damage, while
    // 600 million is positive and merely too large. The cut keeps the 7 letters of "someone", so
    // the next name has no bytes.
    std::vector<Case> const cases {
        { "a long name without the long-names flag", [](ByteVector& exr) { exr[5] &= ~0x04; }, damaged },
        { "a fixed-size value declaring another size",
            [](ByteVector& exr) { set_u32(value_of(exr, "dataWindow", "box2i") - 4, 20); }, damaged },
        { "a preview claiming more pixels than its value holds",
            [](ByteVector& exr) { set_u32(value_of(exr, "preview", "preview"), 60000); }, damaged },
        { "a string list entry running past its value",
            [](ByteVector& exr) { set_u32(value_of(exr, "views", "stringvector"), 500'000'000); }, damaged },
        { "a string claiming 600 MB",
            [](ByteVector& exr) { set_u32(value_of(exr, "owner", "string") - 4, 600'000'000); }, too_large },
        { "a negative size", [](ByteVector& exr) { set_u32(value_of(exr, "owner", "string") - 4, 0x80000000); }, damaged },
        { "a header cut after an attribute",
            [](ByteVector& exr) { exr.resize(value_of(exr, "owner", "string") + 7 - exr.data()); }, damaged },
    };
    for (auto const& [what, damage, error] : cases) {
        // Each case damages a fresh file, so the cases stay independent.
        auto exr = with_metadata();
        damage(exr);
        auto const decoded = decode_exr(exr);
        ASSERT_TRUE(decoded.is_error()) << what;
        EXPECT_EQ(decoded.error().message, error) << what;
    }
}

TEST(ExrHeader, ChecksEveryPartOfAMultiPartFile)
{
    auto exr = write_exr(2, 1, std::vector<float>(8, 0.5f), {}, 2);
    // Occurrence 1 is the second part's name; the first part stays valid, so the refusal shows the
    // walk got past it.
    set_u32(value_of(exr, "name", "string", 1) - 4, 600'000'000);
    auto const checked = check_exr_header(exr);
    ASSERT_TRUE(checked.is_error());
    EXPECT_EQ(checked.error().message, too_large);
}

}
}
