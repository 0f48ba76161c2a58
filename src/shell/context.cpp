/*
 * Takes the compiled-in context, passing on its error if that fails, and adds both embedded icons.
 */
#include "shell/context.h"

#include "shell/embedded.h"
#include "web/compiled_context.h"

namespace orvane {

Result<Context> create_context() {
    Context context = ORVANE_TRY(web::compiled_context());
    context.default_window_icon = embedded::window_icon();
    context.tray_icon = embedded::tray_icon();
    return context;
}

} // namespace orvane
