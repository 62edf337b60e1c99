// A string that costs one pointer while it is empty, for the texts most
// records of the tree never get (translation-table lines, in-memory
// contents, source paths that do not follow from the directory).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dp {

class spare_string {
   public:
    spare_string() = default;
    spare_string(const spare_string& other) { *this = other; }
    spare_string(spare_string&&) noexcept = default;
    spare_string& operator=(const spare_string& other) {
        if (this != &other)
            text_ = other.empty() ? nullptr : std::make_unique<std::string>(*other.text_);
        return *this;
    }
    spare_string& operator=(spare_string&&) noexcept = default;
    spare_string& operator=(std::string text) {
        if (text.empty())
            text_.reset();
        else if (text_)
            *text_ = std::move(text);
        else
            text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }

    friend bool operator==(const spare_string& a, std::string_view b) { return a.str() == b; }

    bool empty() const { return !text_ || text_->empty(); }
    size_t size() const { return text_ ? text_->size() : 0; }
    void clear() { text_.reset(); }
    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    char operator[](size_t i) const { return (*text_)[i]; }
    size_t find(char c, size_t from = 0) const { return str().find(c, from); }
    std::string substr(size_t from, size_t n = std::string::npos) const {
        return str().substr(from, n);
    }
    // Sets `n` copies of `c`, for a buffer filled in place through data().
    void assign(size_t n, char c) { *this = std::string(n, c); }
    char* data() { return text_ ? text_->data() : nullptr; }
    // Hands the text over and leaves this one empty.
    std::string take() {
        std::string out = text_ ? std::move(*text_) : std::string();
        text_.reset();
        return out;
    }

   private:
    static const std::string& none() {
        static const std::string empty_text;
        return empty_text;
    }
    std::unique_ptr<std::string> text_;
};

}  // namespace dp
