// Editor element trees for the completion-list search, kept apart so moc reads no raw strings.
#pragma once

// Editor trees for the completion-list search, as the application element's
// attributes. Kept out of the test file so that moc reads it without raw
// string literals.
namespace tandro::test {

// Pairs small accessibility trees with the result expected from a search for the editor's
// completion list: whether one is visible and where. nativeCompletionCases hands out the whole
// table with its length. The rows cover windows, their children and the siblings of the focused
// text area, together with near misses that must not match, such as a titled dialog. Visible and
// hasFrame stand apart because a list can be recognised although no usable frame is found.
struct NativeCompletionCase {
    const char *name;
    // Holds the attributes themselves at the top, so FakeElement::fromJson, which reads below the
    // key "attributes", needs the tree wrapped in such an object first. FakeElement::fromJsonText
    // turns malformed text into an element without attributes, so with it a slip in a row that
    // expects nothing could pass unnoticed.
    const char *tree;
    bool visible;
    // False beside a true visible means a list without a frame, as for the AXDialog whose one
    // child is 0 by 0. With visible false it is false too.
    bool hasFrame;
    // Meaningful when hasFrame is true, otherwise zeros. The frame may come from a child instead
    // of the window: the untitled dialog skips its first child, 0 wide, and expects the second, 5,
    // 6, 320, 180. It may also be joined from AXPosition 7, 8 and AXSize 90, 30.
    double x, y, width, height;
};

// The pointer stays valid for the whole run, since the table is static, and must not be freed.
// count must not be null, as it is written without a check.
inline const NativeCompletionCase *nativeCompletionCases(int *count)
{
    // The size rows sit right on the limits: an untitled window without a subrole matches at 200
    // by 50 and at 800 by 500, but not at 199.5 wide or 500.5 high. The same 300 by 600 frame
    // matches with the subrole AXFloatingWindow and fails without it, and a title makes a floating
    // window of 300 by 300 fail. A change to these limits has to move the rows with it, or they no
    // longer test the edge.
    static const NativeCompletionCase cases[] = {
        {"untitled dialog takes its first child of positive size (W4)",
         R"({"AXWindows": [{"attributes": {"AXRoleDescription": "dialog", "AXChildren": [
             {"attributes": {"AXFrame": {"x": 1, "y": 2, "width": 0, "height": 40}}},
             {"attributes": {"AXFrame": {"x": 5, "y": 6, "width": 320, "height": 180}}}]}}]})",
         true, true, 5, 6, 320, 180},
        {"untitled AXDialog without any frame (W3)",
         R"({"AXWindows": [{"attributes": {"AXSubrole": "AXDialog", "AXChildren": [
             {"attributes": {"AXFrame": {"x": 1, "y": 2, "width": 0, "height": 0}}}]}}]})",
         true, false, 0, 0, 0, 0},
        {"CodeCompletion identifier on a dialog of any size (W2)",
         R"({"AXWindows": [{"attributes": {"AXRoleDescription": "dialog", "AXIdentifier": "_CodeCompletionWindow",
             "AXFrame": {"x": 10, "y": 20, "width": 90, "height": 20}}}]})",
         true, true, 10, 20, 90, 20},
        {"titled dialog is no untitled dialog",
         R"({"AXWindows": [{"attributes": {"AXRoleDescription": "dialog", "AXTitle": "Save",
             "AXFrame": {"x": 10, "y": 20, "width": 300, "height": 200}}}]})",
         false, false, 0, 0, 0, 0},
        {"tall floating window (W5)",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow", "AXSubrole": "AXFloatingWindow",
             "AXFrame": {"x": 40, "y": 50, "width": 300, "height": 600}}}]})",
         true, true, 40, 50, 300, 600},
        {"tall window without subrole passes W6",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow",
             "AXFrame": {"x": 40, "y": 50, "width": 300, "height": 600}}}]})",
         false, false, 0, 0, 0, 0},
        {"W6 lower bounds are inclusive",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow",
             "AXFrame": {"x": 0, "y": 0, "width": 200, "height": 50}}}]})",
         true, true, 0, 0, 200, 50},
        {"W6 upper bounds are inclusive",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow",
             "AXFrame": {"x": 0, "y": 0, "width": 800, "height": 500}}}]})",
         true, true, 0, 0, 800, 500},
        {"W6 narrower than 200",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow",
             "AXFrame": {"x": 0, "y": 0, "width": 199.5, "height": 100}}}]})",
         false, false, 0, 0, 0, 0},
        {"W6 taller than 500",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow",
             "AXFrame": {"x": 0, "y": 0, "width": 300, "height": 500.5}}}]})",
         false, false, 0, 0, 0, 0},
        {"titled window of list size",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow", "AXTitle": "App", "AXSubrole": "AXFloatingWindow",
             "AXFrame": {"x": 0, "y": 0, "width": 300, "height": 300}}}]})",
         false, false, 0, 0, 0, 0},
        {"sheet whatever its size and title (W7)",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXSheet", "AXTitle": "Big",
             "AXFrame": {"x": 1, "y": 1, "width": 2000, "height": 2000}}}]})",
         true, true, 1, 1, 2000, 2000},
        {"subrole naming suggestions, frame from position and size (W8)",
         R"({"AXWindows": [{"attributes": {"AXTitle": "x", "AXSubrole": "XCSuggestionList",
             "AXPosition": {"x": 7, "y": 8}, "AXSize": {"width": 90, "height": 30}}}]})",
         true, true, 7, 8, 90, 30},
        {"role description naming completions without a frame (W9)",
         R"({"AXWindows": [{"attributes": {"AXTitle": "x", "AXRoleDescription": "Code Completion"}}]})",
         true, false, 0, 0, 0, 0},
        {"popover child of a titled window (W10)",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow", "AXTitle": "App", "AXChildren": [
             {"attributes": {"AXRole": "AXGroup"}},
             {"attributes": {"AXRole": "AXPopover", "AXFrame": {"x": 3, "y": 4, "width": 50, "height": 60}}}]}}]})",
         true, true, 3, 4, 50, 60},
        {"plain list child is passed over (W10)",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow", "AXTitle": "App", "AXChildren": [
             {"attributes": {"AXRole": "AXList", "AXFrame": {"x": 3, "y": 4, "width": 50, "height": 60}}}]}}]})",
         false, false, 0, 0, 0, 0},
        {"first of two matching windows wins",
         R"({"AXWindows": [
             {"attributes": {"AXRole": "AXMenu", "AXFrame": {"x": 1, "y": 1, "width": 10, "height": 10}}},
             {"attributes": {"AXRole": "AXSheet", "AXFrame": {"x": 2, "y": 2, "width": 20, "height": 20}}}]})",
         true, true, 1, 1, 10, 10},
        {"a sibling table with visible rows (F4)",
         R"({"AXWindows": [{"attributes": {"AXRole": "AXWindow", "AXTitle": "App"}}],
             "AXFocusedUIElement": {"attributes": {"AXRole": "AXTextArea", "AXParent": {"attributes": {
               "AXChildren": [
                 {"attributes": {"AXRole": "AXTextArea"}},
                 {"attributes": {"AXRole": "AXTable", "AXVisibleRows": []}},
                 {"attributes": {"AXRole": "AXTable", "AXVisibleRows": [{"attributes": {}}],
                                 "AXFrame": {"x": 9, "y": 9, "width": 99, "height": 99}}}]}}}}})",
         true, true, 9, 9, 99, 99},
        {"a failed read of the focused element ends the search (F1)",
         R"({"AXFocusedUIElement": {"error": "gone"}})", false, false, 0, 0, 0, 0},
    };
    *count = int(sizeof(cases) / sizeof(cases[0]));
    return cases;
}

} // namespace tandro::test
