// The page's four small commands: thumbnails, text snippets, showing a folder
// and discarding the staging folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "commands.hpp"
#include "commands/detail.hpp"
#include "common/utf.hpp"
#include "recovery/engine.hpp"

namespace korvane::shell {

namespace {

namespace fs = std::filesystem;

const std::string app_folder_error = "Could not resolve the app folder: ";
const std::string snippet_error = "Could not read the recovered text: ";
constexpr const char* outside_text = "Only files the preview itself produced can be read.";
constexpr const char* gone_text = "That folder no longer exists.";
constexpr const char* internal_area_text =
    "That's an internal preview area, not an export folder — there's nothing to open there.";
const std::string open_error = "Could not open the folder: ";

// The gdk-pixbuf loader for a picture's extension (ASCII letters compared in
// lower case); nullptr for every other extension, metafiles included.
const char* loader_for(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty()) return nullptr;
    ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "png") return "png";
    if (ext == "jpg" || ext == "jpeg") return "jpeg";
    if (ext == "gif") return "gif";
    if (ext == "bmp") return "bmp";
    if (ext == "tif" || ext == "tiff") return "tiff";
    return nullptr;
}

struct SizeGate {
    std::uint32_t edge = 0;
    bool refused = false;
};

// Called by the loader once the picture's size is known and before its pixels
// are decoded: a picture above the pixel limit is stopped here (a zero size
// makes every loader give up before allocating), every other is decoded
// straight at its thumbnail size.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* gate = static_cast<SizeGate*>(data);
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits::thumb_max_pixels) {
        gate->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    ThumbSize size = thumbnail_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), gate->edge);
    gdk_pixbuf_loader_set_size(loader, static_cast<int>(size.width), static_cast<int>(size.height));
}

// Decodes the file with the named loader, feeding it 64 KiB at a time so that
// a refusal at the size check stops the reading too. Returns a new reference.
GdkPixbuf* decode_at_thumbnail_size(const fs::path& path, const char* type, std::uint32_t edge) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        g_clear_error(&error);
        return nullptr;
    }
    SizeGate gate{edge, false};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &gate);

    bool ok = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ok = true;
        std::vector<guchar> buffer(65536);
        std::uint64_t total = 0;
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            total += static_cast<std::uint64_t>(n);
            // The file may have grown since its size was checked.
            if (total > limits::thumb_max_file_bytes ||
                !gdk_pixbuf_loader_write(loader, buffer.data(), static_cast<gsize>(n), &error) || gate.refused) {
                ok = false;
                break;
            }
        }
        ::close(fd);
    }
    g_clear_error(&error);
    bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = nullptr;
    if (ok && closed && !gate.refused) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

// 8-bit RGB without alpha (the alpha channel is dropped, not composited).
GdkPixbuf* to_rgb(GdkPixbuf* source) {
    const int width = gdk_pixbuf_get_width(source);
    const int height = gdk_pixbuf_get_height(source);
    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!out) return nullptr;
    const int in_channels = gdk_pixbuf_get_n_channels(source);
    const int in_stride = gdk_pixbuf_get_rowstride(source);
    const int out_stride = gdk_pixbuf_get_rowstride(out);
    const guchar* in = gdk_pixbuf_read_pixels(source);
    guchar* dst = gdk_pixbuf_get_pixels(out);
    for (int y = 0; y < height; ++y) {
        const guchar* row_in = in + static_cast<std::ptrdiff_t>(y) * in_stride;
        guchar* row_out = dst + static_cast<std::ptrdiff_t>(y) * out_stride;
        for (int x = 0; x < width; ++x) {
            row_out[x * 3 + 0] = row_in[x * in_channels + 0];
            row_out[x * 3 + 1] = row_in[x * in_channels + 1];
            row_out[x * 3 + 2] = row_in[x * in_channels + 2];
        }
    }
    return out;
}

// True when `tail` is the start of a multi-byte UTF-8 sequence that the
// read limit cut short: a lead byte followed by fewer continuation bytes than
// it announces.
bool is_cut_sequence(std::string_view tail) {
    if (tail.empty() || tail.size() > 3) return false;
    const auto lead = static_cast<unsigned char>(tail[0]);
    const std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (len == 0 || tail.size() >= len) return false;
    for (std::size_t i = 1; i < tail.size(); ++i) {
        if ((static_cast<unsigned char>(tail[i]) & 0xC0) != 0x80) return false;
    }
    return true;
}

std::optional<fs::path> canonical_or_none(const fs::path& path, std::error_code& ec) {
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

}  // namespace

ThumbSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
    if (width == 0 || height == 0) return {};
    const double r = std::min(static_cast<double>(edge) / width, static_cast<double>(edge) / height);
    auto side = [r](std::uint32_t v) {
        double scaled = std::floor(static_cast<double>(v) * r + 0.5);  // halves upwards
        return scaled < 1 ? 1u : static_cast<std::uint32_t>(scaled);
    };
    return {side(width), side(height)};
}

Json to_json(const ProofThumb& thumb) {
    Json out = Json::object();
    out["sourcePath"] = thumb.source_path;
    out["name"] = thumb.name;
    out["dataUrl"] = thumb.data_url;
    out["width"] = thumb.width;
    out["height"] = thumb.height;
    return out;
}

std::optional<ProofThumb> thumbnail_one(const fs::path& path, std::uint32_t edge) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > limits::thumb_max_file_bytes) return std::nullopt;
    const char* type = loader_for(path);
    if (!type) return std::nullopt;

    GdkPixbuf* decoded = decode_at_thumbnail_size(path, type, edge);
    if (!decoded) return std::nullopt;
    const ThumbSize size = thumbnail_size(static_cast<std::uint32_t>(gdk_pixbuf_get_width(decoded)),
                                          static_cast<std::uint32_t>(gdk_pixbuf_get_height(decoded)), edge);
    // Loaders that cannot scale while decoding (an animated GIF's first frame)
    // hand back the full picture: scale it here.
    if (static_cast<std::uint32_t>(gdk_pixbuf_get_width(decoded)) != size.width ||
        static_cast<std::uint32_t>(gdk_pixbuf_get_height(decoded)) != size.height) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(decoded, static_cast<int>(size.width),
                                                    static_cast<int>(size.height), GDK_INTERP_BILINEAR);
        g_object_unref(decoded);
        if (!scaled) return std::nullopt;
        decoded = scaled;
    }
    GdkPixbuf* rgb = to_rgb(decoded);
    g_object_unref(decoded);
    if (!rgb) return std::nullopt;

    gchar* jpeg = nullptr;
    gsize jpeg_len = 0;
    GError* error = nullptr;
    const std::string quality = std::to_string(thumb_jpeg_quality);
    gboolean saved = gdk_pixbuf_save_to_buffer(rgb, &jpeg, &jpeg_len, "jpeg", &error, "quality", quality.c_str(),
                                               static_cast<char*>(nullptr));
    ProofThumb thumb;
    thumb.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgb));
    thumb.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgb));
    g_object_unref(rgb);
    if (!saved) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(jpeg), jpeg_len);
    thumb.data_url = std::string("data:image/jpeg;base64,") + base64;
    g_free(base64);
    g_free(jpeg);
    thumb.source_path = detail::path_text(path);
    thumb.name = detail::path_text(path.filename());
    return thumb;
}

Result<std::vector<ProofThumb>, std::string> make_thumbnails(const std::vector<std::string>& paths,
                                                             std::uint32_t max_edge) {
    const std::uint32_t edge = std::clamp(max_edge, thumb_min_edge, thumb_max_edge);
    auto data = app_data_dir();
    if (!data) return fail(app_folder_error + data.error());
    std::error_code ec;
    auto data_canonical = canonical_or_none(*data, ec);
    if (!data_canonical) return fail(app_folder_error + detail::error_text(ec));

    std::vector<ProofThumb> thumbs;
    for (const std::string& text : paths) {
        auto path = canonical_or_none(path_from_page(text), ec);
        if (!path || !detail::is_inside(*path, *data_canonical)) continue;
        if (auto thumb = thumbnail_one(*path, edge)) thumbs.push_back(std::move(*thumb));
    }
    return thumbs;
}

Result<std::string, std::string> read_text_snippet(const std::string& path_text, std::uint64_t max_chars) {
    auto data = app_data_dir();
    if (!data) return fail(app_folder_error + data.error());
    std::error_code ec;
    auto path = canonical_or_none(path_from_page(path_text), ec);
    if (!path) return fail(snippet_error + detail::error_text(ec));
    auto data_canonical = canonical_or_none(*data, ec);
    if (!data_canonical) return fail(app_folder_error + detail::error_text(ec));
    if (!detail::is_inside(*path, *data_canonical)) return fail(std::string(outside_text));

    // A UTF-8 character takes at most 4 bytes, so 4 x max_chars bytes always
    // hold the first max_chars characters; the 4 MiB cap bounds the read.
    const std::uint64_t wanted = max_chars > limits::snippet_max_read_bytes / 4 ? limits::snippet_max_read_bytes : max_chars * 4;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(snippet_error + os_error_text(errno));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t have = 0;
    bool cut = false;
    while (have < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(snippet_error + os_error_text(err));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have == bytes.size() && wanted > 0) {
        // Full buffer: the file may go on, so a sequence at the end may be cut.
        char probe = 0;
        ssize_t n;
        do { n = ::read(fd, &probe, 1); } while (n < 0 && errno == EINTR);
        cut = n > 0;
    } else if (wanted == 0) {
        // Nothing is needed; still prove the path can be read as a file.
        char probe = 0;
        ssize_t n;
        do { n = ::read(fd, &probe, 1); } while (n < 0 && errno == EINTR);
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(snippet_error + os_error_text(err));
        }
    }
    ::close(fd);
    bytes.resize(have);

    std::string out;
    std::uint64_t chars = 0;
    std::size_t pos = 0;
    while (pos < bytes.size() && chars < max_chars) {
        std::size_t start = pos;
        if (!utf::next_utf8(bytes, pos)) {
            // A sequence cut by the read limit is not an error: the rest of it
            // lies past what was read. Anything else is not UTF-8 text.
            if (cut && is_cut_sequence(std::string_view(bytes).substr(start))) break;
            return fail(std::string(snippet_error) + "stream did not contain valid UTF-8");
        }
        out.append(bytes, start, pos - start);
        ++chars;
    }
    return out;
}

Status<std::string> reveal_in_folder_inner(const fs::path& staging, const std::string& page_path) {
    const std::string path_text = path_from_page(page_path);
    struct stat st {};
    if (::stat(path_text.c_str(), &st) != 0) return fail(std::string(gone_text));
    std::error_code ec;
    fs::path path = fs::canonical(path_text, ec);
    if (ec) path = fs::absolute(path_text, ec);
    fs::path staging_canonical = fs::canonical(staging, ec);
    if (ec) staging_canonical = staging;
    if (detail::is_inside(path, staging_canonical)) return fail(std::string(internal_area_text));

    // Only folders are opened: handing a file to the desktop's opener would
    // open (or run) the file itself.
    fs::path folder = S_ISDIR(st.st_mode) ? path : path.parent_path();
    if (folder.empty() || !folder.is_absolute()) return fail(std::string(gone_text));

    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
    GError* error = nullptr;
    // No shell; the child's streams go to /dev/null and GLib reaps it, so it
    // is neither awaited nor left as a zombie.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::string message = open_error + std::string(error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(message);
    }
    return Ok{};
}

Status<std::string> reveal_in_folder(const std::string& path) {
    auto staging = staging_dir();
    if (!staging) return fail(app_folder_error + staging.error());
    return reveal_in_folder_inner(*staging, path);
}

Status<std::string> discard_preview_staging() {
    auto staging = staging_dir();
    if (!staging) return fail(app_folder_error + staging.error());
    // Only this process's folder: another window's preview is its own.
    std::lock_guard lock(detail::staging_mutex());
    release_process_staging();
    return Ok{};
}

}  // namespace korvane::shell
