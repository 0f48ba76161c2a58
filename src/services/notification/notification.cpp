#include "services/notification/notification.h"

#include "base/glib_ptr.h"
#include "base/own_executable.h"
#include "base/session_bus.h"
#include "core/args.h"
#include "core/config.h"

namespace orvane::notification {

namespace {

using nlohmann::json;

// Absent or null gives nothing; any other value must decode as T.
template <typename T> Status optional_member(const json& object, const char* key, std::optional<T>& out) {
    // The result goes to an optional, so {"title": null} and {} both leave the title unset. On a
    // decoding error the function returns before the assignment and the target keeps its value.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    out = ORVANE_TRY(args::Decoder<T>::decode(*it));
    return {};
}

// Absent keeps the default; null is a type error like any other.
template <typename T> Status defaulted_member(const json& object, const char* key, T& out) {
    // Used for members that have a plain default instead of an unset state: {} leaves silent at
    // false, but {"silent": null} goes to the decoder.
    auto it = object.find(key);
    if (it == object.end())
        return {};
    out = ORVANE_TRY(args::Decoder<T>::decode(*it));
    return {};
}

// For members that must be present: absence is an error naming the field.
Status string_field(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("missing field `") + key + "`");
    out = ORVANE_TRY(args::Decoder<std::string>::decode(*it));
    return {};
}

Result<Attachment> decode_attachment(const json& value) {
    if (!value.is_object())
        return make_error(args::invalid_type(value, "struct Attachment"));
    Attachment attachment;
    ORVANE_TRY_VOID(string_field(value, "id", attachment.id));
    ORVANE_TRY_VOID(string_field(value, "url", attachment.url));
    return attachment;
}

// One of the three forms, each an object under its own name.
Status check_schedule(const json& value) {
    if (!value.is_object())
        return make_error(args::invalid_type(value, "enum Schedule"));
    // This has to come before begin() is read, since an empty object has no first member. {} is
    // reported as a map of 0 members, and {"at": {}, "every": {}} as one of 2.
    if (value.size() != 1)
        return make_error("invalid value: map of " + std::to_string(value.size()) +
                          " members, expected one of `at`, `interval`, `every`");
    auto member = value.begin();
    const std::string& form = member.key();
    const json& body = member.value();
    if (form != "at" && form != "interval" && form != "every")
        return make_error("unknown variant `" + form + "`, expected one of `at`, `interval`, `every`");
    // Only the form's name and the fact that its body is an object are checked; what the body
    // holds is not looked at, so {"at": {}} passes.
    if (!body.is_object())
        return make_error(args::invalid_type(body, "struct variant Schedule::" + form));
    return {};
}

} // namespace

// The order of the checks decides which error a page sees when several members are wrong.
Result<Options> decode_options(const json& value) {
    if (!value.is_object())
        return make_error(args::invalid_type(value, "struct NotificationData"));
    Options o;
    ORVANE_TRY_VOID(optional_member(value, "id", o.id));
    ORVANE_TRY_VOID(optional_member(value, "channelId", o.channel_id));
    ORVANE_TRY_VOID(optional_member(value, "title", o.title));
    ORVANE_TRY_VOID(optional_member(value, "body", o.body));
    // Null counts as no schedule here, unlike attachments and extra below, where null fails the
    // type check. The JSON is kept as it came.
    if (auto it = value.find("schedule"); it != value.end() && !it->is_null()) {
        ORVANE_TRY_VOID(check_schedule(*it));
        o.schedule = *it;
    }
    ORVANE_TRY_VOID(optional_member(value, "largeBody", o.large_body));
    ORVANE_TRY_VOID(optional_member(value, "summary", o.summary));
    ORVANE_TRY_VOID(optional_member(value, "actionTypeId", o.action_type_id));
    ORVANE_TRY_VOID(optional_member(value, "group", o.group));
    ORVANE_TRY_VOID(defaulted_member(value, "groupSummary", o.group_summary));
    ORVANE_TRY_VOID(optional_member(value, "sound", o.sound));
    ORVANE_TRY_VOID(defaulted_member(value, "inboxLines", o.inbox_lines));
    ORVANE_TRY_VOID(optional_member(value, "icon", o.icon));
    ORVANE_TRY_VOID(optional_member(value, "largeIcon", o.large_icon));
    ORVANE_TRY_VOID(optional_member(value, "iconColor", o.icon_color));
    if (auto it = value.find("attachments"); it != value.end()) {
        if (!it->is_array())
            return make_error(args::invalid_type(*it, "a sequence"));
        // One bad attachment fails the whole decoding; an empty array is accepted.
        for (const auto& item : *it)
            o.attachments.push_back(ORVANE_TRY(decode_attachment(item)));
    }
    if (auto it = value.find("extra"); it != value.end()) {
        if (!it->is_object())
            return make_error(args::invalid_type(*it, "a map"));
        o.extra = *it;
    }
    ORVANE_TRY_VOID(defaulted_member(value, "ongoing", o.ongoing));
    ORVANE_TRY_VOID(defaulted_member(value, "autoCancel", o.auto_cancel));
    ORVANE_TRY_VOID(defaulted_member(value, "silent", o.silent));
    return o;
}

DesktopNotification build(const Options& options, const std::string& executable_name, const std::string& product_name) {
    DesktopNotification n;
    n.app_name = executable_name;
    n.app_icon = options.icon.value_or(executable_name);
    n.summary = options.title.value_or(product_name);
    n.body = options.body.value_or("");
    n.desktop_entry = config::kDesktopEntry;
    n.sound_name = options.sound;
    return n;
}

std::string executable_name() {
    return own_executable_name();
}

GVariant* notify_parameters(const DesktopNotification& n) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    if (!n.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    if (n.sound_name)
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound_name->c_str()));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& [key, label] : n.actions) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    // Servers render the body as markup: a page's text is shown as text,
    // never as tags, links or images.
    GCharPtr body(g_markup_escape_text(n.body.c_str(), static_cast<gssize>(n.body.size())));
    return g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), n.replaces_id, n.app_icon.c_str(), n.summary.c_str(),
                         body.get(), &actions, &hints, n.expire_timeout);
}

Status send(const DesktopNotification& n) {
    auto bus = ORVANE_TRY(dbus::SessionBus::connect());
    auto reply =
        dbus::call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications", "Notify", notify_parameters(n), G_VARIANT_TYPE("(u)"), 10000);
    // A failed connection and a failed call both come back as the error, leaving it to the caller
    // whether that matters.
    if (!reply)
        return reply.take_error();
    return {};
}

} // namespace orvane::notification
