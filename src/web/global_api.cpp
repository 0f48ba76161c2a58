#include "web/global_api.h"

#include "texts/page_scripts.h"

namespace orvane {

std::vector<std::string_view> global_api_scripts() {
    // The core bundle defines window.orvane; each service script after it
    // only runs when that object exists.
    return {
        embedded::web_core_api_js,         embedded::services_autostart_api_js,
        embedded::services_log_api_js,     embedded::services_notification_api_js,
        embedded::services_opener_api_js,  embedded::services_os_api_js,
        embedded::services_process_api_js, embedded::services_shell_api_js,
        embedded::services_updater_api_js,
    };
}

} // namespace orvane
