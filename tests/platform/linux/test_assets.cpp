// The page and icons compiled into the binary: every page file is there and
// comes back byte for byte; the tray glyph is the symbolic icon, monochrome.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/linux/assets.h"

namespace ludrix::platform {
namespace {

namespace fs = std::filesystem;

// Set at build time; the tests compare against the source tree, so it must still be at this path
// when they run.
const fs::path kRoot = LUDRIX_SOURCE_DIR;

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WebAssets, EveryEmbeddedFileDecompressesToItsSource) {
  ASSERT_FALSE(web_assets().empty());
  for (const auto& asset : web_assets()) {
    SCOPED_TRACE(asset.path);
    auto served = load_web_asset(asset.path);
    ASSERT_TRUE(served.has_value());
    // Drops the leading slash, so "/styles.css" becomes web/styles.css; joining a path that starts
    // with a slash would discard kRoot.
    const fs::path source = kRoot / "web" / std::string(asset.path).substr(1);
    ASSERT_TRUE(fs::exists(source));
    // Compared whole, reported short: a mismatch usually means a stale build.
    const std::string expected = read_file(source);
    EXPECT_EQ(served->body.size(), expected.size());
    EXPECT_TRUE(served->body == expected) << "differs from " << source;
    // The 64 spare bytes allow for files that are already compressed, such as woff2 fonts, which
    // can grow a little when compressed again.
    EXPECT_LT(asset.size, asset.original_size + 64) << "stored bytes should be compressed";
  }
}

TEST(WebAssets, ThePageIsComplete) {
  std::set<std::string> embedded;
  for (const auto& asset : web_assets()) embedded.insert(asset.path);
  for (const char* required :
       {"/index.html", "/styles.css", "/fonts/SpaceGrotesk-Variable-latin.woff2"})
    EXPECT_TRUE(embedded.count(required)) << required;
  // Every script the page loads from its own origin is embedded.
  const std::string html = read_file(kRoot / "web" / "index.html");
  // A plain text search, so it takes the src of any element; the 5 is the length of src=" itself.
  // Both "./app.js" and "app.js" become "/app.js", the form of the embedded paths. A full URL
  // would become "/https:..." and fail the check.
  for (size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at + 1)) {
    std::string src = html.substr(at + 5, html.find('"', at + 5) - at - 5);
    if (src.rfind("./", 0) == 0) src = src.substr(1);
    if (src.front() != '/') src = "/" + src;
    EXPECT_TRUE(embedded.count(src)) << src;
  }
  // Page tests and notes stay out of the binary.
  for (const auto& path : embedded) EXPECT_EQ(path.find("/tests/"), std::string::npos) << path;
}

TEST(WebAssets, LookupByPath) {
  struct Case {
    const char* path;
    const char* mime;  // nullptr: not served
  };
  // "/" serves the index page. Otherwise the path must match exactly: the leading slash and the
  // case count, and ".." leads nowhere.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/", "text/html; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/fonts/SpaceGrotesk-Variable-latin.woff2", "font/woff2"},
      {"/missing.js", nullptr},
      {"/../CMakeLists.txt", nullptr},
      {"index.html", nullptr},
      {"/INDEX.HTML", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = load_web_asset(c.path);
    if (!c.mime) {
      EXPECT_FALSE(served.has_value());
      continue;
    }
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->mime, c.mime);
  }
  for (const auto& asset : web_assets()) {
    if (std::string(asset.path).ends_with(".js")) {
      EXPECT_STREQ(asset.mime, "text/javascript; charset=utf-8");
    }
  }
}

// Returns a reference the caller must release, or null when the bytes do not decode.
GdkPixbuf* decode(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GdkPixbuf* pixbuf = nullptr;
  // The loader owns its pixbuf, so a reference is taken before the loader is released. The failure
  // branch closes the loader too, as GdkPixbuf expects that before the last reference goes.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return pixbuf;
}

// The tray glyph is the symbolic icon handed to panels, which recolour its
// fill; nothing else of it is embedded. Drawn as given, it is monochrome: a
// white fill in a dark rim on a transparent ground.
TEST(IconAssets, TrayGlyphIsTheSymbolicIconAndMonochrome) {
  const char* kGlyph = "hicolor/symbolic/apps/app.ludrix.tray-symbolic.svg";
  auto svg = icon_bytes(kGlyph);
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(std::string(svg.begin(), svg.end()), read_file(kRoot / "icons" / kGlyph));
  EXPECT_TRUE(icon_bytes("tray-glyph.png").empty()) << "the old pixel glyph is not used";

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  ASSERT_NE(loader, nullptr) << "no SVG loader for GdkPixbuf (librsvg2-common)";
  // Must come before the first write, as the size is settled during decoding. The pixel loops and
  // thresholds below rely on 44 by 44.
  gdk_pixbuf_loader_set_size(loader, 44, 44);
  const bool decoded = gdk_pixbuf_loader_write(loader, svg.data(), svg.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader, nullptr);
  // Borrowed from the loader, so it is not released on its own and stays valid until the loader
  // goes at the end.
  GdkPixbuf* glyph = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
  ASSERT_NE(glyph, nullptr);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(glyph));
  EXPECT_EQ(gdk_pixbuf_get_width(glyph), 44);
  EXPECT_EQ(gdk_pixbuf_get_height(glyph), 44);
  const guchar* pixels = gdk_pixbuf_get_pixels(glyph);
  const int stride = gdk_pixbuf_get_rowstride(glyph);
  int white = 0, clear = 0, coloured = 0;
  for (int y = 0; y < 44; ++y)
    for (int x = 0; x < 44; ++x) {
      // Rows are stepped by the stride, which may exceed 44 * 4 because of padding. The 4 bytes
      // are red, green, blue and alpha; the alpha check above guarantees the fourth.
      const guchar* p = pixels + y * stride + x * 4;
      // A fully transparent pixel shows no colour, so its other channels are not judged.
      if (p[3] == 0) {
        ++clear;
        continue;
      }
      if (p[0] != p[1] || p[1] != p[2]) ++coloured;
      // Red alone is enough for white: a pixel whose channels differ is already counted as
      // coloured, which fails the test.
      if (p[3] == 255 && p[0] == 255) ++white;
    }
  EXPECT_EQ(coloured, 0) << "greys only: panels recolour the fill";
  // Of 1936 pixels, integer division gives limits of 96 and 645, so at least 97 must be opaque
  // white and 646 fully clear.
  EXPECT_GT(white, 44 * 44 / 20) << "a visible emblem";
  EXPECT_GT(clear, 44 * 44 / 3) << "on a transparent ground";
  g_object_unref(loader);
}

TEST(IconAssets, WindowIconIsTheAppIcon) {
  auto png = icon_bytes("icon.png");
  EXPECT_EQ(std::string(png.begin(), png.end()), read_file(kRoot / "icons" / "icon.png"));
  GdkPixbuf* icon = decode(png);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 512);
  g_object_unref(icon);
  // An unknown name gives an empty result, not a failure.
  EXPECT_TRUE(icon_bytes("missing.png").empty());
}

}  // namespace
}  // namespace ludrix::platform
