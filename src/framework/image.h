#pragma once
// Images from local files: decoded once on the background executor, kept by path and
// modification time, and drawn at their natural size, never wider than the room they get, the
// aspect kept. A file that cannot be decoded draws as a box that says why.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/element.h"
#include "framework/scene.h"

namespace orv::framework {

struct ImageEntry {
    enum class State { Loading, Ready, Failed };
    State state = State::Loading;
    std::shared_ptr<const DecodedImage> image;
    std::string error;
};

// The decoded images of an App, one global, bounded by the memory their pixels hold.
class ImageCache {
public:
    static constexpr std::size_t max_bytes = std::size_t{512} << 20;

    static ImageCache& of(App& app);

    // The file as it is now: one not decoded at its present modification time and size starts
    // decoding, and every window redraws once it is done.
    const ImageEntry& lookup(const std::filesystem::path& path, App& app);
    std::size_t size() const { return m_entries.size(); }
    // How many decodes were started, for tests.
    std::size_t decodes() const { return m_decodes; }

private:
    struct Stamp {
        std::int64_t written = 0;
        std::uintmax_t size = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Slot {
        Stamp stamp;
        ImageEntry entry;
        std::list<std::string>::iterator use;
    };
    void finished(const std::string& key, Stamp stamp, ImageEntry entry);
    void evict();

    std::unordered_map<std::string, Slot> m_entries;
    std::list<std::string> m_uses;  // most recently used first
    std::size_t m_bytes = 0;
    std::size_t m_decodes = 0;
};

class FileImage : public Element {
public:
    explicit FileImage(std::filesystem::path path) : m_path(std::move(path)) { m_style.align_self = Align::Start; }
    FileImage&& id(std::string id) &&
    {
        m_id = std::move(id);
        return std::move(*this);
    }
    FileImage&& max_w(Length length) &&
    {
        m_style.max_width = length;
        return std::move(*this);
    }
    FileImage&& rounded(float radius) &&
    {
        m_radii = {radius, radius, radius, radius};
        return std::move(*this);
    }
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    std::filesystem::path m_path;
    std::string m_id;
    Style m_style;
    Corners<float> m_radii;
    ImageEntry m_entry;
    float m_line_height = 20;
};

inline FileImage file_image(std::filesystem::path path) { return FileImage(std::move(path)); }

}  // namespace orv::framework
