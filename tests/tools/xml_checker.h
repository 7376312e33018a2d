/*
 * Checks one XML text by recursive descent, in a single pass from left to right. The parsing
 * methods share the index i_, which moves past whatever has been accepted, and error_, which keeps
 * the first failure. check() steps over the declaration and comments, hands the root to element(),
 * which calls itself for children, and then insists that nothing but white space and comments is
 * left. A checker serves one text and one call of check(), since nothing resets the index.
 */
#pragma once
// A small XML well-formedness checker for the tests of the SVG plots.
#include <cctype>
#include <set>
#include <string>

namespace zentrik::tools {

// ---- a small XML well-formedness checker -------------------------------------
// Enough of XML 1.0 for the plots: declaration, comments, elements with quoted
// attributes (unique per element), character and entity references, and
// text. Returns an empty string when `xml` is well-formed, else the reason.
class XmlChecker {
 public:
  // Only a reference is kept, so the string must outlive the checker.
  explicit XmlChecker(const std::string& xml) : s_(xml) {}

  std::string check() {
    if (s_.compare(0, 5, "<?xml") == 0) {
      const std::size_t end = s_.find("?>");
      if (end == std::string::npos) return "unterminated declaration";
      i_ = end + 2;
    }
    skipMisc();
    if (i_ >= s_.size() || s_[i_] != '<') return "no root element";
    if (!element()) return error_;
    skipMisc();
    if (i_ != s_.size()) return "content after the root element at " + std::to_string(i_);
    return {};
  }

 private:
  // The cast matters because isalpha is undefined for negative values, which a plain char can give
  // for bytes above 127.
  static bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
  static bool nameChar(char c) {
    return nameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  }
  // Returns false so that callers can fail and return in one statement. The first reason wins, so
  // an outer method that fails later cannot hide the real cause.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at " + std::to_string(i_);
    return false;
  }
  void skipSpace() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (s_.compare(i_, 4, "<!--") != 0) return;
      // i_ stays on the bad comment, so check() still rejects the text: before the root, element()
      // stops at the '!', and the reason recorded first is the one reported.
      if (!comment()) return;
    }
  }
  bool comment() {
    // The search starts after the four opening characters, so their own dashes cannot count as the
    // end of the comment.
    const std::size_t end = s_.find("-->", i_ + 4);
    if (end == std::string::npos) return fail("unterminated comment");
    if (s_.substr(i_ + 4, end - i_ - 4).find("--") != std::string::npos) return fail("-- inside a comment");
    i_ = end + 3;
    return true;
  }
  bool name(std::string& out) {
    if (i_ >= s_.size() || !nameStart(s_[i_])) return fail("expected a name");
    const std::size_t start = i_;
    while (i_ < s_.size() && nameChar(s_[i_])) ++i_;
    out = s_.substr(start, i_ - start);
    return true;
  }
  // At '&': a reference to one of the five predefined entities or a character.
  bool reference() {
    const std::size_t end = s_.find(';', i_);
    if (end == std::string::npos) return fail("unterminated reference");
    const std::string body = s_.substr(i_ + 1, end - i_ - 1);
    static const std::set<std::string> predefined = {"amp", "lt", "gt", "quot", "apos"};
    bool ok = predefined.count(body) > 0;
    if (!ok && body.size() > 1 && body[0] == '#') {
      // For "#x41" the digits are "41" and must be hexadecimal; for "#65" they are "65" and must
      // be decimal. "#x" leaves no digits and is refused.
      const bool hex = body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      ok = !digits.empty();
      for (char c : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    }
    if (!ok) return fail("bad reference &" + body + ";");
    i_ = end + 1;
    return true;
  }
  // Called with i_ on '<'; on success i_ is just past the element's "/>" or end tag, which lets
  // the parent carry on from there. Nesting uses the call stack.
  bool element() {
    ++i_;  // '<'
    std::string tag;
    if (!name(tag)) return false;
    std::set<std::string> attributes;
    for (;;) {
      // Remembers where the last name or value ended: in a="1"b="2" no space is skipped before b,
      // so i_ has not moved and the tag is refused.
      const std::size_t before = i_;
      skipSpace();
      if (i_ >= s_.size()) return fail("unterminated start tag <" + tag);
      if (s_[i_] == '/' || s_[i_] == '>') break;
      if (i_ == before) return fail("attributes need white space between them");
      std::string attribute;
      if (!name(attribute)) return false;
      if (!attributes.insert(attribute).second) return fail("attribute " + attribute + " repeated");
      skipSpace();
      if (i_ >= s_.size() || s_[i_] != '=') return fail("expected = after " + attribute);
      ++i_;
      skipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return fail("unquoted value of " + attribute);
      const char quote = s_[i_++];
      // Only the quote that opened the value ends it, so the other kind may appear inside.
      while (i_ < s_.size() && s_[i_] != quote) {
        if (s_[i_] == '<') return fail("< inside the value of " + attribute);
        if (s_[i_] == '&') {
          if (!reference()) return false;
        } else {
          ++i_;
        }
      }
      if (i_ >= s_.size()) return fail("unterminated value of " + attribute);
      ++i_;
    }
    if (s_[i_] == '/') {
      if (s_.compare(i_, 2, "/>") != 0) return fail("expected />");
      i_ += 2;
      return true;
    }
    ++i_;       // '>'
    for (;;) {  // content
      if (i_ >= s_.size()) return fail("<" + tag + "> is never closed");
      const char c = s_[i_];
      if (c == '&') {
        // By the time '>' is reached the two brackets have passed as ordinary text, hence the look
        // back. A '>' without them is allowed.
        if (!reference()) return false;
      } else if (c == '>' && i_ >= 2 && s_.compare(i_ - 2, 3, "]]>") == 0) {
        return fail("]]> in text");
      } else if (c != '<') {
        ++i_;
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        if (!comment()) return false;
      } else if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string closing;
        if (!name(closing)) return false;
        if (closing != tag) return fail("</" + closing + "> closes <" + tag + ">");
        skipSpace();
        if (i_ >= s_.size() || s_[i_] != '>') return fail("unterminated end tag");
        ++i_;
        return true;
      } else if (s_.compare(i_, 2, "<!") == 0 || s_.compare(i_, 2, "<?") == 0) {
        // Comments also begin with "<!" but were matched above, so this meets CDATA sections,
        // document types and processing instructions.
        return fail("unsupported markup");
      } else if (!element()) {
        return false;
      }
    }
  }

  const std::string& s_;
  std::size_t i_ = 0;
  std::string error_;
};

inline std::string xmlProblem(const std::string& xml) { return XmlChecker(xml).check(); }

}  // namespace zentrik::tools
