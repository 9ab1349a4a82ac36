// A script value as text, for assertions and the fuzzer's reports: the rules
// of JSON.stringify, but keeping -0, NaN and the difference between an int32
// and a double: "int:3", "double:-0", "double:NaN", "null", "string:abc",
// "array[int:1,double:0.5]".  With bits, each double also shows how the
// engine holds it: "double:NaN(7ff8000000000000)".
#pragma once

#include <js/Array.h>
#include <jsapi.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "numbers.h"

inline std::string describe_value(JSContext *cx, JS::HandleValue v, bool bits = false) {
    if (v.isInt32()) return "int:" + std::to_string(v.toInt32());
    if (v.isDouble()) {
        std::string text = "double:" + shortest(v.toDouble());
        if (bits) {
            char raw[24];
            std::snprintf(raw, sizeof raw, "(%016" PRIx64 ")", v.asRawBits());
            text += raw;
        }
        return text;
    }
    if (v.isNull()) return "null";
    if (v.isUndefined()) return "undefined";
    if (v.isBoolean()) return v.toBoolean() ? "true" : "false";
    if (v.isString()) {
        JS::RootedString s(cx, v.toString());
        JS::UniqueChars text = JS_EncodeStringToUTF8(cx, s);
        return "string:" + std::string(text ? text.get() : "?");
    }
    if (!v.isObject()) return "other";
    JS::RootedObject obj(cx, &v.toObject());
    bool is_array = false;
    if (JS::IsArrayObject(cx, obj, &is_array) && is_array) {
        uint32_t n = 0;
        JS::GetArrayLength(cx, obj, &n);
        std::string out = "array[";
        JS::RootedValue e(cx);
        for (uint32_t i = 0; i < n; ++i) {
            JS_GetElement(cx, obj, i, &e);
            out += (i ? "," : "") + describe_value(cx, e, bits);
        }
        return out + "]";
    }
    return "object";
}
