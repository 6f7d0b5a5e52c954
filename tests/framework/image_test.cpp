/*
 * Checks the decoding of image files and the element that draws them. Helpers write PNG bytes,
 * some cut short or with an altered header, into a temporary directory. The table test gives each
 * file straight to decode_image_file, while the element tests show a Shelf in a test window, run
 * the app until it is parked so that the decoded image or the failure gets drawn, and then read
 * the element's bounds and the scene's primitives.
 */
#include "framework/image.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "framework/platform/platform.h"
#include "framework/test_app.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace orv::framework {
namespace {

// Encodes a one-colour image in memory. The buffer writes into the byte array it points to, so the
// array must outlive it.
std::string png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table.
std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xffffffff;
    for (const char c : bytes) {
        // The cast keeps bytes above 0x7f from being sign-extended into the upper bits of the
        // checksum.
        crc ^= static_cast<unsigned char>(c);
        // Subtracting the low bit from zero gives a mask of all ones when it is set and zero when
        // it is not, so the constant is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four existing bytes, highest first as PNG stores numbers; the string must reach at
// least to at + 3. 100,000 is 0x000186a0 and goes in as 00 01 86 a0.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// A valid small PNG whose header claims another size, its checksum made to match.
std::string png_claiming(std::uint32_t width, std::uint32_t height)
{
    auto bytes = png_bytes(4, 4);
    // Signature (8), length (4), "IHDR" (4), then width and height.
    put_be32(bytes, 16, width);
    put_be32(bytes, 20, height);
    // The checksum covers the chunk's type and its 13 data bytes, 17 in all from offset 12, and is
    // stored right behind them at 29. Left stale, it could get the header refused as damaged
    // before its size is looked at.
    put_be32(bytes, 29, crc32(std::string_view(bytes).substr(12, 17)));
    return bytes;
}

void write(const std::filesystem::path& path, std::string_view bytes)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends, and
    // tests can read it at once. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DecodeImageFile, ReadableImagesDecodeAndBadOnesFailWithoutWaiting)
{
    test::TempDir dir;
    const auto fifo = dir.path() / "y.png";
    // Opening a FIFO to read normally blocks until something opens it to write, so the decoder has
    // to look at the kind of file first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto png = png_bytes(30, 20);
    write(dir.path() / "a.png", png);
    // The header claims 10,000 megapixels while the file stays tiny, so the limit has to be
    // applied to the claimed size.
    write(dir.path() / "huge.png", png_claiming(100'000, 100'000));
    write(dir.path() / "cut.png", std::string_view(png).substr(0, png.size() / 2));
    write(dir.path() / "plain.svg",
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"><rect width="12" height="8"/></svg>)");
    write(dir.path() / "inner.svg",
          R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="12" height="8">)"
          R"(<defs><rect id="r" width="4" height="4"/></defs><use xlink:href="#r"/></svg>)");
    // The reference leads to the FIFO, so following it would block and not merely fail.
    write(dir.path() / "outside.svg",
          R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="12" height="8">)"
          R"(<image xlink:href=")" +
              fifo.string() + R"(" width="12" height="8"/></svg>)");
    // Written with a plain href, spaces around the equals sign and single quotes, unlike the
    // previous case, so the check cannot rest on one spelling.
    write(
        dir.path() / "remote.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"><image href = 'https://example.invalid/x.png'/></svg>)");
    write(dir.path() / "text.png", "not an image at all");
    std::filesystem::create_directory(dir.path() / "x.png");

    struct Case {
        std::string name;
        std::string file;
        std::optional<std::pair<int, int>> size;  // none: it fails
        std::string error = {};
    };
    const std::vector<Case> cases{
        {"a PNG", "a.png", std::pair{30, 20}},
        {"an SVG", "plain.svg", std::pair{12, 8}},
        {"an SVG using its own parts", "inner.svg", std::pair{12, 8}},
        {"a PNG claiming 100,000 x 100,000 pixels", "huge.png", std::nullopt, "more than 40 megapixels"},
        {"a truncated PNG", "cut.png", std::nullopt, "could not be decoded"},
        {"an SVG naming a file", "outside.svg", std::nullopt, "refers to other files"},
        {"an SVG naming an address", "remote.svg", std::nullopt, "refers to other files"},
        {"text", "text.png", std::nullopt, "not an image"},
        {"a folder", "x.png", std::nullopt, "not a regular file"},
        {"a FIFO", "y.png", std::nullopt, "not a regular file"},
        {"nothing", "none.png", std::nullopt, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.file;
        const auto decoded = test::read_without_waiting(fifo, [&] { return decode_image_file(path); });
        if (c.size) {
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(std::pair((*decoded)->width, (*decoded)->height), *c.size);
            // One element per pixel: the 30 by 20 picture must give 600.
            EXPECT_EQ((*decoded)->pixels.size(), static_cast<std::size_t>(c.size->first * c.size->second));
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
            EXPECT_NE(decoded.error().message.find(path.string()), std::string::npos);
        }
    }
}

// A box of the given width holding one image.
struct Shelf {
    float width = 100;
    std::filesystem::path path;
    Div render(Window&, Context<Shelf>&)
    {
        // The picture gets an upper limit but no size of its own. In a box 100 wide a 30-pixel
        // image keeps its natural width; in one 15 wide it shrinks to fit.
        return div().flex_col().child(
            div().id("shelf").w(px(width)).child(file_image(path).id("picture").max_w(fraction(1))));
    }
};

TEST(FileImage, NaturalSizeAtMostItsParentsWidthDecodedOnceUntilTheFileChanges)
{
    test::TempDir dir;
    const auto path = dir.path() / "a.png";
    write(path, png_bytes(30, 20));
    TestApp app;
    auto view = app.new_entity<Shelf>([&](auto&) { return Shelf{100, path}; });
    auto& window = app.open_test_window({400, 300}, [&](Window&, App&) { return AnyView(view); });
    app.run_until_parked();
    // Decoded off the main thread, then drawn: the window redrew without being asked.
    EXPECT_EQ(window.element_bounds("picture")->size, (Size{30, 20}));
    // Walks the scene as it stands at the time of each call, so it has to be called again after a
    // redraw.
    const auto images = [&] {
        std::vector<ImagePrimitive> found;
        for (const auto& layer : window.scene().layers())
            for (const auto& item : layer)
                if (const auto* image = std::get_if<ImagePrimitive>(&item.primitive))
                    found.push_back(*image);
        return found;
    };
    ASSERT_EQ(images().size(), 1u);
    ASSERT_TRUE(images()[0].decoded);
    EXPECT_EQ(images()[0].decoded->width, 30);

    view.update(app, [](Shelf& shelf, auto& cx) {
        shelf.width = 15;
        cx.notify();
    });
    app.run_until_parked();
    // Halving the width from 30 to 15 halves the height from 20 to 10, so the proportions are
    // kept.
    EXPECT_EQ(window.element_bounds("picture")->size, (Size{15, 10}));
    // Drawing at another size reuses the decoded image.
    EXPECT_EQ(ImageCache::of(app).decodes(), 1u);

    // A new modification time is a new image.
    write(path, png_bytes(8, 8));
    // Moved on by five seconds because two writes this close together could end up with the same
    // time on a coarse file clock.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    window.refresh();
    app.run_until_parked();
    EXPECT_EQ(ImageCache::of(app).decodes(), 2u);
    EXPECT_EQ(window.element_bounds("picture")->size, (Size{8, 8}));
}

TEST(FileImage, AFileItCannotDecodeDrawsAFailureBoxSayingWhy)
{
    test::TempDir dir;
    const auto path = dir.path() / "cut.png";
    // The signature and header chunk take 8 + 25 = 33 bytes, so 40 leave the size readable but no
    // pixel data.
    write(path, png_bytes(30, 20).substr(0, 40));
    TestApp app;
    auto view = app.new_entity<Shelf>([&](auto&) { return Shelf{200, path}; });
    auto& window = app.open_test_window({400, 300}, [&](Window&, App&) { return AnyView(view); });
    app.run_until_parked();
    const auto bounds = *window.element_bounds("picture");
    // The failure box takes the full width of the shelf, not the 30 pixels the header still gives.
    EXPECT_EQ(bounds.size.width, 200);
    EXPECT_GT(bounds.size.height, 16);
    for (const auto& record : window.elements()) {
        if (record.id == "picture") {
            EXPECT_NE(record.text.find("could not be decoded"), std::string::npos) << record.text;
        }
    }
    // The scene may hold other quads, so one with exactly the element's bounds and a left border
    // of 1 is enough, in whichever layer it lies.
    bool boxed = false;
    for (const auto& layer : window.scene().layers())
        for (const auto& item : layer)
            if (const auto* quad = std::get_if<QuadPrimitive>(&item.primitive))
                boxed = boxed || (quad->bounds == bounds && quad->border_widths.left == 1);
    EXPECT_TRUE(boxed);
}

}  // namespace
}  // namespace orv::framework
