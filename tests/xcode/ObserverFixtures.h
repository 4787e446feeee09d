// The JSON element trees of the editor observer's tests, kept apart so moc reads no raw strings.
#pragma once

// The JSON element trees of the observer's tests, kept out of the test file so
// that moc reads it without raw string literals.
namespace tandro::test {

// Hands out one of a fixed set of JSON texts, each describing an accessibility element, picked by
// its position in the table. The first is a whole application with a focused window, a source
// editor and line annotations; the later ones are smaller pieces, such as a window title, a text
// field or a failed read. The index is not checked, so it has to be from 0 to 12.
inline const char *observerFixture(int index)
{
    // Callers know a text by its position, so a new one belongs at the end. In the first, offset
    // 29 lies three characters into the third line, since the two lines before take 15 and 11
    // characters with their line ends. Two later ranges reach past their text: 5 plus 100 in 13
    // characters, and 9 in "abc".
    static const char *const fixtures[] = {
        R"({"attributes": {
  "AXFocusedWindow": {"attributes": {"AXTitle": "App \u2014 ContentView.swift"}},
  "AXFocusedUIElement": {"attributes": {
    "AXRole": "AXTextArea", "AXDescription": "Source Editor",
    "AXValue": "import SwiftUI\nstruct A {\n    var x\n}\n",
    "AXSelectedTextRange": {"location": 29, "length": 0},
    "AXChildren": [
      {"attributes": {"AXIdentifier": "Line Annotation",
                      "AXDescription": "Error Line 9: ContentView.swift:9 Cannot find 'foo' in scope",
                      "AXFrame": {"x": 10, "y": 20, "width": 16, "height": 16}}},
      {"attributes": {"AXIdentifier": "Line Annotation",
                      "AXDescription": "Warning Line 3: ContentView.swift:3 Expected type"}},
      {"attributes": {"AXIdentifier": "Line Annotation",
                      "AXDescription": "Error Line 1: View.swift:1 Cannot find 'bar' in scope"}},
      {"attributes": {"AXIdentifier": "Minimap", "AXDescription": "Error Line 2: ContentView.swift:2 x"}}
    ]},
    "parameterized": {"AXBoundsForRange": {"x": 100, "y": 200, "width": 0, "height": 14}}}
}})",
        R"({"attributes": {"AXTitle": "App"}})",
        R"({"attributes": {"AXFocusedWindow": {"attributes": {"AXTitle": "Welcome"}}}})",
        R"({"attributes": {}})",
        R"({"attributes": {"AXRole": "AXTextArea", "AXDescription": "Source Editor",
                "AXValue": "a\nb", "AXSelectedTextRange": {"location": 2, "length": 0}}})",
        R"({"attributes": {"AXRole": "AXTextField", "AXDescription": "Find"}})",
        R"({"attributes": {"AXTitle": "App \u2014 Other.swift"}})",
        R"({"attributes": {"AXTitle": "App \u2014 ContentView.swift",
            "AXDocument": "file:///p/My%20App/ContentView.swift"}})",
        R"({"attributes": {"AXRole": "AXTextField", "AXDescription": "Find"}})",
        R"({"attributes": {"AXRole": "AXTextField", "AXValue": "one\ntwo\nthree",
                           "AXSelectedTextRange": {"location": 5, "length": 100}}})",
        R"({"attributes": {"AXValue": "abc", "AXSelectedTextRange": {"location": 1, "length": 0}}})",
        R"({"attributes": {"AXValue": "abc", "AXSelectedTextRange": {"location": 9, "length": 2}}})",
        R"({"attributes": {"AXValue": {"error": "gone"}, "AXSelectedTextRange": {"location": 0, "length": 1}}})",
    };
    return fixtures[index];
}

} // namespace tandro::test
