#include "shell/context.h"

#include "shell/embedded.h"
#include "shell/global_api.h"
#include "web/compiled_context.h"

namespace orvane {

Result<Context> create_context() {
    Context context = ORVANE_TRY(web::compiled_context());
    context.default_window_icon = embedded::window_icon();
    context.tray_icon = embedded::tray_icon();
    if (context.config.with_global_api)
        context.global_api_scripts = global_api_scripts();
    return context;
}

} // namespace orvane
