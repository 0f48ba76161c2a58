#include "web/global_api.h"

#include "texts/page_scripts.h"

namespace orvane {

std::vector<std::string_view> global_api_scripts() {
    // The core bundle defines window.orvane; each service script after it
    // only runs when that object exists.
    return {
        embedded::core_api_js,         embedded::autostart_api_js,  embedded::log_api_js,
        embedded::notification_api_js, embedded::opener_api_js,     embedded::os_api_js,
        embedded::process_api_js,      embedded::shell_open_api_js, embedded::updater_api_js,
    };
}

} // namespace orvane
