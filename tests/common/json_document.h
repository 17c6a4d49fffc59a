#pragma once
// A JSON document parsed from its text; a text that does not parse fails the
// test with the parser's errors.

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>

namespace tolvar::test_support {

inline Json::Value parse_json(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
    return root;
}

}  // namespace tolvar::test_support
