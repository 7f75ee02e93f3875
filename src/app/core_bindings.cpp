#include "app/bindings.hpp"
#include "core/build_info.hpp"
#include "core/external_links.hpp"
#include "core/wsl.hpp"

namespace korvanta::app {

std::vector<CommandBinding> core_bindings() {
    std::vector<CommandBinding> out;
    out.push_back(bind_sync("open_external_url", {{"url", "text"}}, {}, [](const Call& call) -> BodyResult {
        auto url = call.text("url");
        if (!url) return std::unexpected(url.error());
        return answer(core::open_external_url(*url));
    }));
    out.push_back(bind_sync("write_windows_recipe_file", {{"content", "text"}}, {}, [](const Call& call) -> BodyResult {
        auto content = call.text("content");
        if (!content) return std::unexpected(content.error());
        return answer(core::write_windows_recipe_file(*content));
    }));
    out.push_back(bind_sync("get_app_build_info", {}, {},
                            [](const Call&) -> BodyResult { return answer_json(core::app_build_info()); }));
    out.push_back(bind_sync("install_wsl_runtime", {}, {"app"}, [](const Call& call) -> BodyResult {
        return answer_json(core::install_wsl_runtime(call.app.events()));
    }));
    return out;
}

}  // namespace korvanta::app
