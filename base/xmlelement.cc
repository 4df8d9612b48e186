/*
 * Implements the element tree and its printer: attributes live in a vector searched linearly,
 * children are owned raw pointers deleted by the destructor, and Str builds the text through a
 * recursive Print that escapes attribute values with AppendEscaped.
 */
#include "base/xmlelement.h"

#include <cassert>

namespace buzz {

namespace {

// Attr returns a reference to this for an absent name, so the returned reference stays valid after
// the call.
const std::string kEmpty;

void AppendEscaped(const std::string& value, std::string* out) {
  for (char c : value) {
    switch (c) {
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '&':
        out->append("&amp;");
        break;
      case '"':
        out->append("&quot;");
        break;
      default:
        out->push_back(c);
    }
  }
}

}  // namespace

std::string QName::Merged() const {
  if (namespace_.empty())
    return local_;
  return namespace_ + ":" + local_;
}

XmlElement::~XmlElement() {
  for (XmlElement* child : children_)
    delete child;
}

void XmlElement::SetAttr(const QName& name, const std::string& value) {
  // A linear search keeps first-set order; setting a, then b, then a again replaces a's value and
  // still prints a before b.
  for (auto& attr : attrs_) {
    if (attr.first == name) {
      attr.second = value;
      return;
    }
  }
  attrs_.emplace_back(name, value);
}

const std::string& XmlElement::Attr(const QName& name) const {
  for (const auto& attr : attrs_) {
    if (attr.first == name)
      return attr.second;
  }
  return kEmpty;
}

bool XmlElement::HasAttr(const QName& name) const {
  for (const auto& attr : attrs_) {
    if (attr.first == name)
      return true;
  }
  return false;
}

void XmlElement::AddElement(XmlElement* child) {
  assert(child != nullptr && child != this);
  children_.push_back(child);
}

const XmlElement* XmlElement::FirstNamed(const QName& name) const {
  // Children are searched in insertion order, so the earliest added match is returned.
  for (const XmlElement* child : children_) {
    if (child->Name() == name)
      return child;
  }
  return nullptr;
}

std::string XmlElement::Str() const {
  std::string out;
  Print(&out);
  return out;
}

void XmlElement::Print(std::string* out) const {
  out->push_back('<');
  out->append(name_.LocalPart());
  for (const auto& attr : attrs_) {
    out->push_back(' ');
    out->append(attr.first.LocalPart());
    out->append("=\"");
    AppendEscaped(attr.second, out);
    out->push_back('"');
  }
  // A childless element closes itself, as in <Name a="v"/>, and no text content is ever written.
  if (children_.empty()) {
    out->append("/>");
    return;
  }
  out->push_back('>');
  for (const XmlElement* child : children_)
    child->Print(out);
  out->append("</");
  out->append(name_.LocalPart());
  out->push_back('>');
}

}  // namespace buzz
