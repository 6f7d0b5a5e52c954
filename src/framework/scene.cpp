#include "framework/scene.h"

#include <atomic>

namespace orv::framework {

std::shared_ptr<const TriangleMesh> TriangleMesh::make(std::vector<Point> vertices, std::vector<std::uint16_t> indices,
                                                       Bounds bounds)
{
    // Meshes are made on any thread; 0 is left for "no mesh".
    static std::atomic<std::uint64_t> next{1};
    auto mesh = std::make_shared<TriangleMesh>();
    mesh->vertices = std::move(vertices);
    mesh->indices = std::move(indices);
    mesh->bounds = bounds;
    mesh->serial = next.fetch_add(1, std::memory_order_relaxed);
    return mesh;
}

}  // namespace orv::framework
