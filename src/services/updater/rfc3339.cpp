/*
 * Reads an RFC 3339 date-time in one left-to-right pass and writes one back as text. The parser
 * drives a small cursor over the input, and the first step that fails ends the parse. Date and
 * time ranges are checked after the whole text has matched, so a syntax error is reported ahead of
 * a bad month or day. The writer drops trailing zeros and turns a zero offset into Z, so the same
 * fields may come back in another spelling.
 */
#include "services/updater/rfc3339.h"

#include <cstdio>

namespace orvane::updater {

namespace {

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table; the parser checks it before the
// day for that reason.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// A cursor over text it does not own, so the text must outlive it. skip does no bounds check and
// must follow a successful peek.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Moves on only when all count characters are digits: "07" gives 0, then 0 * 10 + 7 = 7, while
    // "7:" fails.
    Result<int> digits(size_t count) {
        if (pos_ + count > text_.size())
            return make_error("premature end of input");
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9')
                return make_error("invalid character in a numeric component");
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    Status literal(std::string_view options, std::string_view what) {
        if (pos_ >= text_.size())
            return make_error("premature end of input");
        if (options.find(text_[pos_]) == std::string_view::npos)
            return make_error("expected " + std::string(what));
        ++pos_;
        return {};
    }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // The zero byte returned at the end is no digit, so digit loops stop there without a bounds
    // check of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void skip() { ++pos_; }
    bool at_end() const { return pos_ >= text_.size(); }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

Error out_of_range(std::string_view component) {
    return make_error("the '" + std::string(component) + "' component could not be parsed: value is out of range");
}

} // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader in(text);
    DateTime v;
    v.year = ORVANE_TRY(in.digits(4));
    ORVANE_TRY_VOID(in.literal("-", "'-' after the year"));
    v.month = ORVANE_TRY(in.digits(2));
    ORVANE_TRY_VOID(in.literal("-", "'-' after the month"));
    v.day = ORVANE_TRY(in.digits(2));
    ORVANE_TRY_VOID(in.literal("Tt", "'T' between the date and the time"));
    v.hour = ORVANE_TRY(in.digits(2));
    ORVANE_TRY_VOID(in.literal(":", "':' after the hour"));
    v.minute = ORVANE_TRY(in.digits(2));
    ORVANE_TRY_VOID(in.literal(":", "':' after the minute"));
    v.second = ORVANE_TRY(in.digits(2));
    if (in.peek('.')) {
        in.skip();
        if (!(in.peek() >= '0' && in.peek() <= '9'))
            return make_error("expected a digit after the decimal point");
        // The first fraction digit is worth 100000000 ns: ".25" adds 200000000 and 50000000. After
        // nine digits the scale is 0, so further digits are consumed but add nothing.
        std::uint32_t scale = 100000000;
        while (in.peek() >= '0' && in.peek() <= '9') {
            v.nanosecond += static_cast<std::uint32_t>(in.peek() - '0') * scale;
            scale /= 10;
            in.skip();
        }
    }
    if (in.peek('Z') || in.peek('z')) {
        in.skip();
    } else {
        if (in.at_end())
            return make_error("premature end of input");
        char sign = in.peek();
        if (sign != '+' && sign != '-')
            return make_error("expected a UTC offset");
        in.skip();
        int oh = ORVANE_TRY(in.digits(2));
        ORVANE_TRY_VOID(in.literal(":", "':' in the UTC offset"));
        int om = ORVANE_TRY(in.digits(2));
        if (oh > 23)
            return out_of_range("offset hour");
        if (om > 59)
            return out_of_range("offset minute");
        // Minutes east of UTC: "-08:30" gives -(8 * 60 + 30) = -510.
        v.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (!in.at_end())
        return make_error("unexpected trailing characters");
    if (v.month < 1 || v.month > 12)
        return out_of_range("month");
    if (v.day < 1 || v.day > days_in_month(v.year, v.month))
        return out_of_range("day");
    if (v.hour > 23)
        return out_of_range("hour");
    if (v.minute > 59)
        return out_of_range("minute");
    // A leap second can only be the last second of a minute.
    if (v.second > 60 || (v.second == 60 && v.minute != 59))
        return out_of_range("second");
    return v;
}

Result<std::string> format_rfc3339(const DateTime& v) {
    // These bounds keep the year at four digits and the offset hour at two; month to second are
    // taken as already in range.
    if (v.year < 0 || v.year > 9999 || v.offset_minutes <= -24 * 60 || v.offset_minutes >= 24 * 60 ||
        v.nanosecond > 999999999)
        return make_error("Failed to format date");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute, v.second);
    std::string out = buf;
    if (v.nanosecond) {
        std::snprintf(buf, sizeof buf, "%09u", v.nanosecond);
        std::string frac = buf;
        // Ends because the value is not zero: 250000000 is cut to "25" and written as ".25".
        while (frac.back() == '0')
            frac.pop_back();
        out += "." + frac;
    }
    if (v.offset_minutes == 0) {
        out += 'Z';
    } else {
        int off = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
        out += buf;
    }
    return out;
}

} // namespace orvane::updater
