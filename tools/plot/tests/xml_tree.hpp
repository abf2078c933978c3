// A small XML reader for the tests: parse_xml checks that a text is well-formed XML of the
// kind the picture uses (an optional declaration, comments, processing instructions,
// elements, attributes, text and the predefined and numeric character references; no
// document type) and returns the tree of its elements. Anything else throws
// std::runtime_error naming the offset where reading stopped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xml {

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order, references left as written
    std::vector<Element> children;

    // The value of an attribute, or "" when the element has none of that name.
    std::string attribute(const std::string& key) const {
        for (const auto& [name_, value] : attributes) {
            if (name_ == key) return value;
        }
        return "";
    }

    // Every element below this one (at any depth) with the given name, in document order.
    void collect(const std::string& wanted, std::vector<const Element*>& found) const {
        for (const Element& child : children) {
            if (child.name == wanted) found.push_back(&child);
            child.collect(wanted, found);
        }
    }

    const Element* find_by_id(const std::string& id) const {
        for (const Element& child : children) {
            if (child.attribute("id") == id) return &child;
            if (const Element* below = child.find_by_id(id)) return below;
        }
        return nullptr;
    }
};

namespace detail {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    Element document() {
        if (starts_with("<?xml")) skip_past("?>");
        skip_misc();
        if (!starts_with("<")) fail("expected the root element");
        Element root = element();
        skip_misc();
        if (position_ != text_.size()) fail("content after the root element");
        return root;
    }

private:
    const std::string& text_;
    std::size_t position_ = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("not well-formed XML at offset " + std::to_string(position_) + ": " + what);
    }
    bool starts_with(const std::string& prefix) const { return text_.compare(position_, prefix.size(), prefix) == 0; }
    bool at_end() const { return position_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[position_]; }

    void skip_past(const std::string& terminator) {
        const std::size_t end = text_.find(terminator, position_);
        if (end == std::string::npos) fail("missing " + terminator);
        position_ = end + terminator.size();
    }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r')) ++position_;
    }
    // Whitespace, comments and processing instructions, allowed around the root element.
    void skip_misc() {
        for (;;) {
            skip_space();
            if (starts_with("<!--")) {
                skip_past("-->");
            } else if (starts_with("<?")) {
                skip_past("?>");
            } else {
                return;
            }
        }
    }

    static bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    std::string name() {
        if (!name_start(peek())) fail("expected a name");
        const std::size_t start = position_;
        while (!at_end() && name_char(peek())) ++position_;
        return text_.substr(start, position_ - start);
    }

    // At '&': one of the five predefined references or a numeric one.
    void reference() {
        const std::size_t end = text_.find(';', position_);
        if (end == std::string::npos) fail("unterminated reference");
        const std::string body = text_.substr(position_ + 1, end - position_ - 1);
        const bool predefined = body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos";
        bool numeric = body.size() > 1 && body[0] == '#';
        if (numeric) {
            const bool hex = body[1] == 'x';
            const std::string digits = body.substr(hex ? 2 : 1);
            numeric = !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                             std::string::npos;
        }
        if (!predefined && !numeric) fail("unknown reference &" + body + ";");
        position_ = end + 1;
    }

    // Character data up to the next markup.
    void text_run() {
        while (!at_end() && peek() != '<') {
            if (peek() == '&') {
                reference();
            } else {
                ++position_;
            }
        }
    }

    Element element() {
        ++position_;  // '<'
        Element result;
        result.name = name();
        for (;;) {
            const std::size_t before_space = position_;
            skip_space();
            if (starts_with("/>")) {
                position_ += 2;
                return result;
            }
            if (peek() == '>') {
                ++position_;
                break;
            }
            if (position_ == before_space) fail("expected whitespace before an attribute");
            std::string key = name();
            for (const auto& attribute : result.attributes) {
                if (attribute.first == key) fail("attribute " + key + " given twice");
            }
            skip_space();
            if (peek() != '=') fail("expected '=' after " + key);
            ++position_;
            skip_space();
            const char quote = peek();
            if (quote != '"' && quote != '\'') fail("attribute value without quotes");
            const std::size_t start = ++position_;
            while (!at_end() && peek() != quote) {
                if (peek() == '<') fail("'<' in an attribute value");
                if (peek() == '&') {
                    reference();
                } else {
                    ++position_;
                }
            }
            if (at_end()) fail("unterminated attribute value");
            result.attributes.emplace_back(std::move(key), text_.substr(start, position_ - start));
            ++position_;
        }
        // Content up to the matching end tag.
        for (;;) {
            text_run();
            if (at_end()) fail("missing </" + result.name + ">");
            if (starts_with("</")) {
                position_ += 2;
                if (name() != result.name) fail("end tag does not match <" + result.name + ">");
                skip_space();
                if (peek() != '>') fail("expected '>'");
                ++position_;
                return result;
            }
            if (starts_with("<!--")) {
                skip_past("-->");
            } else if (starts_with("<?")) {
                skip_past("?>");
            } else if (starts_with("<!")) {
                fail("declarations and CDATA are not expected");
            } else {
                result.children.push_back(element());
            }
        }
    }
};

}  // namespace detail

inline Element parse_xml(const std::string& text) { return detail::Reader(text).document(); }

}  // namespace xml
