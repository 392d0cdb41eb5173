#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zandrel::core {

// One "name = value" line with the comment lines that stood before it.
struct IniKey {
  std::string name;
  std::string value;
  std::vector<std::string> comments;

  bool operator==(const IniKey&) const = default;
};

// A section keeps its keys in file order. The default section has an empty name and no
// header line.
class IniSection {
 public:
  explicit IniSection(std::string name = {}) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<IniKey>& keys() const { return keys_; }
  std::vector<std::string>& comments() { return comments_; }
  const std::vector<std::string>& comments() const { return comments_; }

  // The key's value, or nullptr when the section does not hold it.
  const std::string* Get(std::string_view name) const;
  // Replaces the value of an existing key in its place, or appends a new key at the end.
  IniKey& Set(std::string_view name, std::string_view value);

  bool operator==(const IniSection&) const = default;

 private:
  std::string name_;
  std::vector<std::string> comments_;
  std::vector<IniKey> keys_;
};

// An INI document as read from text: the default section first, then the named sections in
// the order they first appeared. Names are case-sensitive.
class IniDocument {
 public:
  IniDocument();

  IniSection& Default() { return sections_.front(); }
  const IniSection& Default() const { return sections_.front(); }
  const std::vector<IniSection>& sections() const { return sections_; }

  // The named section, or nullptr.
  IniSection* Find(std::string_view name);
  // The named section, added at the end when missing.
  IniSection& Section(std::string_view name);

  // The written form: CR LF line ends, "=" aligned per section, values quoted where the
  // reader would otherwise change them, comment lines before their key or header. Fails,
  // naming the key but never showing its value, when a name or value has no written form
  // that reads back unchanged (a carriage return before a line break, for example).
  Expected<std::string> Write() const;

  bool operator==(const IniDocument&) const = default;

 private:
  std::vector<IniSection> sections_;
};

// Reads INI text. Lines are section headers, comments ("#" or ";" first) or keys separated
// from their value by "=" or ":"; anything else fails with the line number (never with the
// line's text, which may hold a secret). A value wholly in quotes keeps its "#" and ";".
// Comments are kept in their written form ("; text"), so a written document reads back equal.
Expected<IniDocument> ParseIni(std::string_view text);

// Splits text on line feeds; one carriage return before a line feed belongs to the line end.
std::vector<std::string_view> SplitLines(std::string_view text);

// The whole content of a file.
Expected<std::string> ReadWholeFile(const std::filesystem::path& path);

// Reads an INI file. In loose mode a missing file gives an empty document instead of an error.
Expected<IniDocument> LoadIniFile(const std::filesystem::path& path, bool loose);

}  // namespace zandrel::core
