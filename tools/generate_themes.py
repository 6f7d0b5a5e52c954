#!/usr/bin/env python3
"""Writes assets/themes/*.toml from the palettes below.

Each theme is described by the roles of its published palette; the 49 UI colours and the 39
syntax styles are derived from those roles the same way for every theme, with per-theme
overrides where a palette has its own conventions. Run from the repository root."""

import pathlib

COLOR_KEYS = [
    "background", "surface", "elevated", "title_bar", "status_bar", "border", "border_variant",
    "border_focused", "text", "text_muted", "text_placeholder", "text_accent", "accent",
    "element_hover", "element_active", "element_selected", "ghost_element_hover", "scrollbar_thumb",
    "scrollbar_thumb_hover", "tab_bar", "tab_active", "tab_inactive", "editor_background",
    "editor_gutter", "editor_line_number", "editor_active_line_number", "editor_active_line",
    "editor_selection", "editor_cursor", "editor_match", "editor_active_match",
    "editor_indent_guide", "editor_whitespace", "editor_bracket_match", "created", "modified",
    "deleted", "conflict", "ignored", "error", "warning", "info", "success", "hint", "diff_added",
    "diff_removed", "diff_added_strong", "diff_removed_strong", "diff_modified",
]

SYNTAX_KEYS = [
    "attribute", "boolean", "comment", "comment.doc", "constant", "constructor", "embedded",
    "emphasis", "emphasis.strong", "enum", "function", "hint", "keyword", "label", "link_text",
    "link_uri", "number", "operator", "predictive", "preproc", "primary", "property",
    "punctuation", "punctuation.bracket", "punctuation.delimiter", "punctuation.list_marker",
    "punctuation.special", "string", "string.escape", "string.regex", "string.special",
    "string.special.symbol", "tag", "text.literal", "title", "type", "variable",
    "variable.special", "variant",
]

BOLD = {"title", "emphasis.strong"}
ITALIC = {"emphasis", "link_text", "hint", "predictive"}


def alpha(color, value):
    return color + value


def ui_colors(p):
    c = {
        "background": p["bg"], "surface": p["surface"], "elevated": p.get("elevated", p["surface"]),
        "title_bar": p["bar"], "status_bar": p["bar"], "border": p["border"],
        "border_variant": p["border_variant"], "border_focused": p.get("border_focused", p["accent"]),
        "text": p["fg"], "text_muted": p["muted"], "text_placeholder": p["placeholder"],
        "text_accent": p.get("text_accent", p["accent"]), "accent": p["accent"],
        "element_hover": p["hover"], "element_active": p["active"], "element_selected": p["active"],
        "ghost_element_hover": p["hover"],
        "scrollbar_thumb": alpha(p.get("thumb", p["muted"]), "4c"),
        "scrollbar_thumb_hover": alpha(p.get("thumb", p["muted"]), "8c"),
        "tab_bar": p["surface"], "tab_active": p["bg"], "tab_inactive": p["surface"],
        "editor_background": p["bg"], "editor_gutter": p["bg"], "editor_line_number": p["line_nr"],
        "editor_active_line_number": p["fg"], "editor_active_line": p["active_line"],
        "editor_selection": alpha(p.get("selection", p["accent"]), p.get("selection_alpha", "3d")),
        "editor_cursor": p.get("cursor", p["accent"]),
        "editor_match": alpha(p["yellow"], "47"), "editor_active_match": alpha(p["yellow"], "80"),
        "editor_indent_guide": p["border_variant"], "editor_whitespace": p.get("whitespace", p["border"]),
        "editor_bracket_match": alpha(p["accent"], "40"),
        "created": p["green"], "modified": p["yellow"], "deleted": p["red"], "conflict": p["orange"],
        "ignored": p["placeholder"], "error": p["red"], "warning": p["yellow"], "info": p["blue"],
        "success": p["green"], "hint": p.get("hint", p["comment"]),
        "diff_added": alpha(p["green"], "29"), "diff_removed": alpha(p["red"], "29"),
        "diff_added_strong": alpha(p["green"], "66"), "diff_removed_strong": alpha(p["red"], "5c"),
        "diff_modified": alpha(p["yellow"], "2e"),
    }
    c.update(p.get("ui", {}))
    return c


def syntax_colors(p):
    s = {
        "attribute": p["yellow"], "boolean": p["orange"], "comment": p["comment"],
        "comment.doc": p.get("comment_doc", p["comment"]), "constant": p["orange"],
        "constructor": p["blue"], "embedded": p["fg"], "emphasis": p["accent"],
        "emphasis.strong": p["orange"], "enum": p["yellow"], "function": p["blue"],
        "hint": p.get("hint", p["comment"]), "keyword": p["purple"], "label": p["cyan"],
        "link_text": p["blue"], "link_uri": p["cyan"], "number": p["orange"],
        "operator": p.get("operator", p["cyan"]), "predictive": p["placeholder"],
        "preproc": p["purple"], "primary": p["fg"], "property": p.get("property", p["red"]),
        "punctuation": p["punct"], "punctuation.bracket": p["punct"],
        "punctuation.delimiter": p["punct"], "punctuation.list_marker": p["red"],
        "punctuation.special": p["red"], "string": p["green"], "string.escape": p["cyan"],
        "string.regex": p["orange"], "string.special": p["orange"],
        "string.special.symbol": p["orange"], "tag": p.get("tag", p["red"]),
        "text.literal": p["green"], "title": p.get("title", p["accent"]), "type": p["yellow"],
        "variable": p["fg"], "variable.special": p["red"], "variant": p["blue"],
    }
    s.update(p.get("syntax", {}))
    return s


THEMES = {
    "catppuccin-latte": dict(
        name="Catppuccin Latte", appearance="light", bg="#eff1f5", surface="#e6e9ef", elevated="#eff1f5",
        bar="#dce0e8", border="#bcc0cc", border_variant="#ccd0da", fg="#4c4f69", muted="#6c6f85",
        placeholder="#8c8fa1", line_nr="#8c8fa1", active_line="#e6e9ef", hover="#ccd0da", active="#bcc0cc",
        accent="#1e66f5", cursor="#dc8a78", red="#d20f39", orange="#fe640b", yellow="#df8e1d",
        green="#40a02b", cyan="#179299", blue="#1e66f5", purple="#8839ef", comment="#7c7f93",
        comment_doc="#6c6f85", punct="#7c7f93", operator="#04a5e5", property="#1e66f5", tag="#1e66f5",
        title="#d20f39", thumb="#7c7f93", syntax={"constant": "#fe640b", "variable.special": "#d20f39",
                                                  "enum": "#179299", "label": "#209fb5"}),
    "catppuccin-mocha": dict(
        name="Catppuccin Mocha", appearance="dark", bg="#1e1e2e", surface="#181825", elevated="#313244",
        bar="#11111b", border="#45475a", border_variant="#313244", fg="#cdd6f4", muted="#a6adc8",
        placeholder="#7f849c", line_nr="#6c7086", active_line="#2a2b3c", hover="#313244", active="#45475a",
        accent="#89b4fa", cursor="#f5e0dc", red="#f38ba8", orange="#fab387", yellow="#f9e2af",
        green="#a6e3a1", cyan="#94e2d5", blue="#89b4fa", purple="#cba6f7", comment="#9399b2",
        comment_doc="#a6adc8", punct="#9399b2", operator="#89dceb", property="#89b4fa", tag="#89b4fa",
        title="#f38ba8", thumb="#9399b2", syntax={"variable.special": "#f38ba8", "enum": "#94e2d5",
                                                  "label": "#74c7ec"}),
    "darcula": dict(
        name="Darcula", appearance="dark", bg="#2b2b2b", surface="#3c3f41", elevated="#3c3f41",
        bar="#3c3f41", border="#555555", border_variant="#323232", fg="#a9b7c6", muted="#8c8c8c",
        placeholder="#6f737a", line_nr="#606366", active_line="#323232", hover="#4b4d4f", active="#4e5254",
        accent="#4a88c7", selection="#214283", selection_alpha="cc", cursor="#bbbbbb", red="#cf6a4c",
        orange="#cc7832", yellow="#ffc66d", green="#6a8759", cyan="#6897bb", blue="#6897bb",
        purple="#9876aa", comment="#808080", comment_doc="#629755", punct="#a9b7c6", operator="#a9b7c6",
        property="#9876aa", tag="#e8bf6a", title="#cc7832", thumb="#a6a6a6",
        ui={"created": "#629755", "modified": "#6897bb", "success": "#629755", "info": "#4a88c7"},
        syntax={"keyword": "#cc7832", "function": "#ffc66d", "constructor": "#ffc66d", "number": "#6897bb",
                "constant": "#9876aa", "type": "#a9b7c6", "attribute": "#bbb529", "enum": "#9876aa",
                "string.escape": "#cc7832", "boolean": "#cc7832", "preproc": "#bbb529",
                "variable.special": "#94558d", "link_uri": "#287bde", "link_text": "#287bde",
                "variant": "#9876aa", "punctuation.list_marker": "#cc7832", "punctuation.special": "#cc7832"}),
    "dracula": dict(
        name="Dracula", appearance="dark", bg="#282a36", surface="#21222c", elevated="#343746",
        bar="#191a21", border="#44475a", border_variant="#343746", fg="#f8f8f2", muted="#a4a7b5",
        placeholder="#7a7f9c", line_nr="#6272a4", active_line="#343746", hover="#343746", active="#44475a",
        accent="#bd93f9", selection="#44475a", selection_alpha="cc", cursor="#f8f8f2", red="#ff5555",
        orange="#ffb86c", yellow="#f1fa8c", green="#50fa7b", cyan="#8be9fd", blue="#8be9fd",
        purple="#ff79c6", comment="#6272a4", comment_doc="#7083b8", punct="#f8f8f2", operator="#ff79c6",
        property="#66d9ef", tag="#ff79c6", title="#bd93f9", thumb="#a4a7b5",
        ui={"info": "#8be9fd", "conflict": "#ffb86c"},
        syntax={"function": "#50fa7b", "constructor": "#50fa7b", "type": "#8be9fd", "number": "#bd93f9",
                "boolean": "#bd93f9", "constant": "#bd93f9", "string": "#f1fa8c", "text.literal": "#f1fa8c",
                "attribute": "#50fa7b", "enum": "#8be9fd", "string.escape": "#ff79c6",
                "string.regex": "#ff5555", "variable.special": "#bd93f9", "emphasis": "#f1fa8c",
                "emphasis.strong": "#ffb86c", "label": "#8be9fd", "variant": "#bd93f9"}),
    "ethereal": dict(
        name="Ethereal", appearance="dark", bg="#060b1e", surface="#0b1330", elevated="#111a3c",
        bar="#040817", border="#27305a", border_variant="#161f42", fg="#ffcead", muted="#a8a4c0",
        placeholder="#6b6f96", line_nr="#4e5480", active_line="#0e1634", hover="#141d44", active="#1d2756",
        accent="#7d82d9", red="#ed5b5a", orange="#f99957", yellow="#e9bb4f", green="#92a593",
        cyan="#a3bfd1", blue="#7d82d9", purple="#c89dc1", comment="#6d7db6", comment_doc="#8a94c4",
        punct="#c4b6b4", operator="#a3bfd1", property="#f7dc9c", tag="#7d82d9", title="#f99957",
        thumb="#7d82d9", syntax={"function": "#8ca4e6", "constructor": "#8ca4e6", "variant": "#8ca4e6",
                                 "link_text": "#8ca4e6"}),
    "everforest-dark": dict(
        name="Everforest Dark", appearance="dark", bg="#2d353b", surface="#343f44", elevated="#3d484d",
        bar="#232a2e", border="#4f585e", border_variant="#3d484d", fg="#d3c6aa", muted="#9da9a0",
        placeholder="#7a8478", line_nr="#7a8478", active_line="#343f44", hover="#3d484d", active="#475258",
        accent="#7fbbb3", selection="#543a48", selection_alpha="cc", cursor="#d3c6aa", red="#e67e80",
        orange="#e69875", yellow="#dbbc7f", green="#a7c080", cyan="#83c092", blue="#7fbbb3",
        purple="#d699b6", comment="#859289", comment_doc="#9da9a0", punct="#9da9a0", operator="#e69875",
        property="#83c092", tag="#e69875", title="#e69875", thumb="#859289",
        syntax={"keyword": "#e67e80", "function": "#a7c080", "constructor": "#a7c080", "string": "#dbbc7f",
                "text.literal": "#dbbc7f", "type": "#dbbc7f", "constant": "#d699b6", "number": "#d699b6",
                "boolean": "#d699b6", "enum": "#dbbc7f", "preproc": "#d699b6", "variant": "#83c092"}),
    "github-dark": dict(
        name="GitHub Dark", appearance="dark", bg="#0d1117", surface="#161b22", elevated="#161b22",
        bar="#010409", border="#30363d", border_variant="#21262d", fg="#e6edf3", muted="#8d96a0",
        placeholder="#6e7681", line_nr="#6e7681", active_line="#161b22", hover="#1c2128", active="#262c36",
        accent="#58a6ff", border_focused="#1f6feb", red="#f85149", orange="#ffa657", yellow="#d29922",
        green="#3fb950", cyan="#79c0ff", blue="#58a6ff", purple="#d2a8ff", comment="#8b949e",
        comment_doc="#9ea7b3", punct="#c9d1d9", operator="#ff7b72", property="#79c0ff", tag="#7ee787",
        title="#1f6feb", thumb="#8d96a0", ui={"diff_added": "#2ea04326", "diff_added_strong": "#2ea04366"},
        syntax={"keyword": "#ff7b72", "string": "#a5d6ff", "text.literal": "#a5d6ff", "function": "#d2a8ff",
                "constructor": "#d2a8ff", "constant": "#79c0ff", "number": "#79c0ff", "boolean": "#79c0ff",
                "type": "#ffa657", "variable.special": "#ffa657", "attribute": "#79c0ff", "enum": "#ffa657",
                "preproc": "#ff7b72", "string.escape": "#79c0ff", "string.regex": "#7ee787",
                "label": "#79c0ff", "link_uri": "#a5d6ff", "variant": "#79c0ff", "title": "#1f6feb"}),
    "github-light": dict(
        name="GitHub Light", appearance="light", bg="#ffffff", surface="#f6f8fa", elevated="#ffffff",
        bar="#f6f8fa", border="#d0d7de", border_variant="#d8dee4", fg="#24292f", muted="#656d76",
        placeholder="#8c959f", line_nr="#8c959f", active_line="#f6f8fa", hover="#eaeef2", active="#d0d7de",
        accent="#0969da", red="#cf222e", orange="#953800", yellow="#9a6700", green="#1a7f37",
        cyan="#0550ae", blue="#0969da", purple="#8250df", comment="#6e7781", comment_doc="#57606a",
        punct="#24292f", operator="#cf222e", property="#0550ae", tag="#116329", title="#0550ae",
        thumb="#656d76", selection_alpha="33", ui={"editor_match": "#bf870047", "editor_active_match": "#bf870080"},
        syntax={"keyword": "#cf222e", "string": "#0a3069", "text.literal": "#0a3069", "function": "#8250df",
                "constructor": "#8250df", "constant": "#0550ae", "number": "#0550ae", "boolean": "#0550ae",
                "type": "#953800", "variable.special": "#953800", "attribute": "#0550ae", "enum": "#953800",
                "preproc": "#cf222e", "string.escape": "#0550ae", "string.regex": "#116329",
                "label": "#0550ae", "link_uri": "#0a3069", "variant": "#0550ae"}),
    "gruvbox-dark": dict(
        name="Gruvbox Dark", appearance="dark", bg="#282828", surface="#32302f", elevated="#3c3836",
        bar="#1d2021", border="#504945", border_variant="#3c3836", fg="#ebdbb2", muted="#a89984",
        placeholder="#7c6f64", line_nr="#7c6f64", active_line="#32302f", hover="#3c3836", active="#504945",
        accent="#83a598", red="#fb4934", orange="#fe8019", yellow="#fabd2f", green="#b8bb26",
        cyan="#8ec07c", blue="#83a598", purple="#d3869b", comment="#928374", comment_doc="#a89984",
        punct="#a89984", operator="#8ec07c", property="#83a598", tag="#fb4934", title="#fabd2f",
        thumb="#a89984", syntax={"keyword": "#fb4934", "function": "#b8bb26", "constructor": "#fabd2f",
                                 "type": "#fabd2f", "string": "#b8bb26", "text.literal": "#b8bb26",
                                 "constant": "#d3869b", "number": "#d3869b", "boolean": "#d3869b",
                                 "preproc": "#8ec07c", "variant": "#d3869b", "variable.special": "#fe8019"}),
    "gruvbox-light": dict(
        name="Gruvbox Light", appearance="light", bg="#fbf1c7", surface="#f2e5bc", elevated="#fbf1c7",
        bar="#ebdbb2", border="#d5c4a1", border_variant="#ebdbb2", fg="#3c3836", muted="#665c54",
        placeholder="#928374", line_nr="#a89984", active_line="#f2e5bc", hover="#ebdbb2", active="#d5c4a1",
        accent="#076678", red="#9d0006", orange="#af3a03", yellow="#b57614", green="#79740e",
        cyan="#427b58", blue="#076678", purple="#8f3f71", comment="#928374", comment_doc="#7c6f64",
        punct="#665c54", operator="#427b58", property="#076678", tag="#9d0006", title="#b57614",
        thumb="#7c6f64", syntax={"keyword": "#9d0006", "function": "#79740e", "constructor": "#b57614",
                                 "type": "#b57614", "string": "#79740e", "text.literal": "#79740e",
                                 "constant": "#8f3f71", "number": "#8f3f71", "boolean": "#8f3f71",
                                 "preproc": "#427b58", "variant": "#8f3f71", "variable.special": "#af3a03"}),
    "kanagawa": dict(
        name="Kanagawa", appearance="dark", bg="#1f1f28", surface="#16161d", elevated="#2a2a37",
        bar="#16161d", border="#54546d", border_variant="#363646", fg="#dcd7ba", muted="#a6a69c",
        placeholder="#727169", line_nr="#54546d", active_line="#2a2a37", hover="#2a2a37", active="#363646",
        accent="#7e9cd8", selection="#2d4f67", selection_alpha="cc", cursor="#c8c093", red="#e82424",
        orange="#ffa066", yellow="#e6c384", green="#98bb6c", cyan="#7fb4ca", blue="#7e9cd8",
        purple="#957fb8", comment="#727169", comment_doc="#938aa9", punct="#9cabca", operator="#c0a36e",
        property="#e6c384", tag="#e6c384", title="#7e9cd8", thumb="#938aa9",
        ui={"created": "#76946a", "modified": "#dca561", "deleted": "#c34043", "error": "#e82424",
            "warning": "#ff9e3b", "conflict": "#ff9e3b", "info": "#658594", "hint": "#6a9589",
            "success": "#98bb6c", "diff_added": "#76946a33", "diff_added_strong": "#76946a66",
            "diff_removed": "#c3404333", "diff_removed_strong": "#c3404366"},
        syntax={"keyword": "#957fb8", "string": "#98bb6c", "text.literal": "#98bb6c", "number": "#d27e99",
                "boolean": "#ffa066", "constant": "#ffa066", "type": "#7aa89f", "variable.special": "#e46876",
                "enum": "#7aa89f", "string.escape": "#ffa066", "string.regex": "#c0a36e",
                "attribute": "#e6c384", "preproc": "#e46876", "label": "#7fb4ca", "variant": "#d27e99",
                "punctuation.list_marker": "#e46876", "punctuation.special": "#e46876"}),
    "macos-classic": dict(
        name="macOS Classic", appearance="light", bg="#ffffff", surface="#f5f5f5", elevated="#ffffff",
        bar="#ececec", border="#d1d1d1", border_variant="#e5e5e5", fg="#262626", muted="#6e6e73",
        placeholder="#a0a0a5", line_nr="#a6a6a6", active_line="#ecf5ff", hover="#e8e8e8", active="#d6d6d6",
        accent="#0068da", selection="#a4cdff", selection_alpha="99", cursor="#000000", red="#d12f1b",
        orange="#c55e00", yellow="#b68100", green="#28a745", cyan="#3e8087", blue="#0f68a0",
        purple="#9b2393", comment="#5d6c79", comment_doc="#4a5560", punct="#262626", operator="#262626",
        property="#326d74", tag="#9b2393", title="#0f68a0",
        ui={"info": "#0068da", "created": "#28a745", "success": "#28a745", "diff_added": "#28a74526",
            "diff_added_strong": "#28a74559"},
        syntax={"keyword": "#9b2393", "string": "#c41a16", "text.literal": "#c41a16", "number": "#1c00cf",
                "boolean": "#9b2393", "constant": "#1c00cf", "type": "#0b4f79", "function": "#326d74",
                "constructor": "#0b4f79", "attribute": "#815f03", "preproc": "#643820", "enum": "#0b4f79",
                "string.escape": "#1c00cf", "string.regex": "#c41a16", "string.special": "#c41a16",
                "string.special.symbol": "#c41a16", "link_uri": "#0e0eff", "link_text": "#0e0eff",
                "label": "#3900a0", "variable.special": "#6c36a9", "variant": "#326d74",
                "punctuation.list_marker": "#9b2393", "punctuation.special": "#9b2393", "emphasis": "#0f68a0",
                "emphasis.strong": "#262626"}),
    "nightfox": dict(
        name="Nightfox", appearance="dark", bg="#192330", surface="#131a24", elevated="#212e3f",
        bar="#131a24", border="#39506d", border_variant="#29394f", fg="#cdcecf", muted="#aeafb0",
        placeholder="#71839b", line_nr="#71839b", active_line="#29394f", hover="#212e3f", active="#2b3b51",
        accent="#719cd6", selection="#2b3b51", selection_alpha="cc", cursor="#cdcecf", red="#c94f6d",
        orange="#f4a261", yellow="#dbc074", green="#81b29a", cyan="#63cdcf", blue="#719cd6",
        purple="#9d79d6", comment="#738091", comment_doc="#8a96a8", punct="#aeafb0", operator="#aeafb0",
        property="#86abdc", tag="#719cd6", title="#719cd6", thumb="#738091",
        syntax={"keyword": "#9d79d6", "string": "#81b29a", "text.literal": "#81b29a", "number": "#f4a261",
                "constant": "#f4a261", "boolean": "#f4a261", "type": "#dbc074", "function": "#719cd6",
                "preproc": "#d67ad2", "variable.special": "#c94f6d", "string.escape": "#d67ad2"}),
    "nord": dict(
        name="Nord", appearance="dark", bg="#2e3440", surface="#3b4252", elevated="#3b4252",
        bar="#3b4252", border="#4c566a", border_variant="#3b4252", fg="#d8dee9", muted="#9aa3b5",
        placeholder="#616e88", line_nr="#4c566a", active_line="#3b4252", hover="#3b4252", active="#434c5e",
        accent="#88c0d0", selection="#434c5e", selection_alpha="cc", cursor="#d8dee9", red="#bf616a",
        orange="#d08770", yellow="#ebcb8b", green="#a3be8c", cyan="#8fbcbb", blue="#81a1c1",
        purple="#b48ead", comment="#616e88", comment_doc="#7b88a1", punct="#eceff4", operator="#81a1c1",
        property="#88c0d0", tag="#81a1c1", title="#88c0d0", thumb="#8190ab",
        ui={"info": "#5e81ac", "text_accent": "#88c0d0"},
        syntax={"keyword": "#81a1c1", "function": "#88c0d0", "constructor": "#88c0d0", "type": "#8fbcbb",
                "number": "#b48ead", "boolean": "#81a1c1", "constant": "#eceff4", "string": "#a3be8c",
                "preproc": "#5e81ac", "attribute": "#d08770", "enum": "#8fbcbb", "string.escape": "#ebcb8b",
                "string.regex": "#ebcb8b", "variable.special": "#81a1c1", "variant": "#8fbcbb",
                "label": "#8fbcbb"}),
    "osaka-jade": dict(
        name="Osaka Jade", appearance="dark", bg="#111c18", surface="#0d1612", elevated="#1a2b25",
        bar="#0b130f", border="#2f4a3f", border_variant="#1f3029", fg="#c1c497", muted="#8fa58e",
        placeholder="#53685b", line_nr="#53685b", active_line="#172520", hover="#1c2d26", active="#23372b",
        accent="#2dd5b7", red="#ff5345", orange="#db9f9c", yellow="#e5c736", green="#63b07a",
        cyan="#2dd5b7", blue="#509475", purple="#d2689c", comment="#6d8a78", comment_doc="#81a08b",
        punct="#a3ad8c", operator="#75bbb3", property="#acd4cf", tag="#75bbb3", title="#2dd5b7",
        thumb="#8fa58e", syntax={"keyword": "#d2689c", "function": "#8cd3cb", "constructor": "#8cd3cb",
                                 "type": "#e5c736", "string": "#63b07a", "text.literal": "#63b07a",
                                 "number": "#db9f9c", "constant": "#db9f9c", "variant": "#75bbb3",
                                 "link_text": "#75bbb3"}),
    "pitch-black": dict(
        name="Pitch Black", appearance="dark", bg="#000000", surface="#0a0a0a", elevated="#141414",
        bar="#0a0a0a", border="#2a2a2a", border_variant="#1a1a1a", fg="#e8e8e8", muted="#a0a0a0",
        placeholder="#6b6b6b", line_nr="#4a4a4a", active_line="#0f0f0f", hover="#1a1a1a", active="#262626",
        accent="#d6ff3d", selection="#6cb6ff", selection_alpha="40", cursor="#d6ff3d", red="#ff5c5c",
        orange="#ff9e64", yellow="#ffd866", green="#7ee081", cyan="#5fd7d7", blue="#6cb6ff",
        purple="#c792ea", comment="#6b6b6b", comment_doc="#8a8a8a", punct="#b0b0b0", operator="#5fd7d7",
        property="#6cb6ff", tag="#d6ff3d", title="#d6ff3d", thumb="#a0a0a0",
        syntax={"function": "#d6ff3d", "constructor": "#d6ff3d", "type": "#5fd7d7", "label": "#d6ff3d"}),
    "rose-pine-dawn": dict(
        name="Rosé Pine Dawn", appearance="light", bg="#faf4ed", surface="#fffaf3", elevated="#fffaf3",
        bar="#f2e9e1", border="#cecacd", border_variant="#dfdad9", fg="#575279", muted="#797593",
        placeholder="#9893a5", line_nr="#9893a5", active_line="#f4ede8", hover="#f2e9e1", active="#dfdad9",
        accent="#907aa9", selection="#dfdad9", selection_alpha="cc", cursor="#575279", red="#b4637a",
        orange="#d7827e", yellow="#ea9d34", green="#286983", cyan="#56949f", blue="#286983",
        purple="#907aa9", comment="#9893a5", comment_doc="#797593", punct="#797593", operator="#797593",
        property="#56949f", tag="#56949f", title="#907aa9", thumb="#797593",
        ui={"created": "#56949f", "success": "#56949f", "info": "#56949f", "diff_added": "#56949f29",
            "diff_added_strong": "#56949f66"},
        syntax={"keyword": "#286983", "string": "#ea9d34", "text.literal": "#ea9d34", "function": "#d7827e",
                "constructor": "#56949f", "type": "#56949f", "number": "#ea9d34", "boolean": "#d7827e",
                "constant": "#ea9d34", "variable.special": "#d7827e", "enum": "#56949f", "preproc": "#907aa9",
                "attribute": "#907aa9", "label": "#56949f", "string.escape": "#286983", "variant": "#56949f",
                "emphasis.strong": "#b4637a", "link_uri": "#56949f", "link_text": "#907aa9"}),
    "rose-pine": dict(
        name="Rosé Pine", appearance="dark", bg="#191724", surface="#1f1d2e", elevated="#26233a",
        bar="#1f1d2e", border="#403d52", border_variant="#26233a", fg="#e0def4", muted="#908caa",
        placeholder="#6e6a86", line_nr="#6e6a86", active_line="#21202e", hover="#26233a", active="#403d52",
        accent="#c4a7e7", selection="#403d52", selection_alpha="cc", cursor="#e0def4", red="#eb6f92",
        orange="#ebbcba", yellow="#f6c177", green="#31748f", cyan="#9ccfd8", blue="#31748f",
        purple="#c4a7e7", comment="#6e6a86", comment_doc="#908caa", punct="#908caa", operator="#908caa",
        property="#9ccfd8", tag="#9ccfd8", title="#c4a7e7", thumb="#908caa",
        ui={"created": "#9ccfd8", "success": "#9ccfd8", "info": "#9ccfd8", "diff_added": "#9ccfd829",
            "diff_added_strong": "#9ccfd866"},
        syntax={"keyword": "#31748f", "string": "#f6c177", "text.literal": "#f6c177", "function": "#ebbcba",
                "constructor": "#9ccfd8", "type": "#9ccfd8", "number": "#f6c177", "boolean": "#ebbcba",
                "constant": "#f6c177", "variable.special": "#ebbcba", "enum": "#9ccfd8", "preproc": "#c4a7e7",
                "attribute": "#c4a7e7", "label": "#9ccfd8", "string.escape": "#31748f", "variant": "#9ccfd8",
                "emphasis.strong": "#eb6f92", "link_uri": "#9ccfd8", "link_text": "#c4a7e7"}),
    "solarized-dark": dict(
        name="Solarized Dark", appearance="dark", bg="#002b36", surface="#073642", elevated="#073642",
        bar="#00212b", border="#2c4f58", border_variant="#073642", fg="#93a1a1", muted="#839496",
        placeholder="#586e75", line_nr="#586e75", active_line="#073642", hover="#0a3f4c", active="#124a57",
        accent="#268bd2", selection="#274642", selection_alpha="cc", cursor="#d30102", red="#dc322f",
        orange="#cb4b16", yellow="#b58900", green="#859900", cyan="#2aa198", blue="#268bd2",
        purple="#6c71c4", comment="#586e75", comment_doc="#657b83", punct="#839496", operator="#859900",
        property="#268bd2", tag="#268bd2", title="#cb4b16", thumb="#839496",
        syntax={"keyword": "#859900", "string": "#2aa198", "text.literal": "#2aa198", "number": "#d33682",
                "boolean": "#b58900", "constant": "#cb4b16", "type": "#b58900", "function": "#268bd2",
                "preproc": "#cb4b16", "string.escape": "#dc322f", "variable.special": "#268bd2",
                "enum": "#b58900", "label": "#6c71c4", "variant": "#6c71c4", "emphasis": "#d33682"}),
    "solarized-light": dict(
        name="Solarized Light", appearance="light", bg="#fdf6e3", surface="#eee8d5", elevated="#fdf6e3",
        bar="#eee8d5", border="#d3cbb7", border_variant="#eee8d5", fg="#586e75", muted="#657b83",
        placeholder="#93a1a1", line_nr="#93a1a1", active_line="#eee8d5", hover="#e7e0cb", active="#ddd6c1",
        accent="#268bd2", selection="#eee8d5", selection_alpha="cc", cursor="#657b83", red="#dc322f",
        orange="#cb4b16", yellow="#b58900", green="#859900", cyan="#2aa198", blue="#268bd2",
        purple="#6c71c4", comment="#93a1a1", comment_doc="#839496", punct="#657b83", operator="#859900",
        property="#268bd2", tag="#268bd2", title="#cb4b16", thumb="#657b83",
        syntax={"keyword": "#859900", "string": "#2aa198", "text.literal": "#2aa198", "number": "#d33682",
                "boolean": "#b58900", "constant": "#cb4b16", "type": "#b58900", "function": "#268bd2",
                "preproc": "#cb4b16", "string.escape": "#dc322f", "variable.special": "#268bd2",
                "enum": "#b58900", "label": "#6c71c4", "variant": "#6c71c4", "emphasis": "#d33682"}),
    "tokyo-night-day": dict(
        name="Tokyo Night Day", appearance="light", bg="#e1e2e7", surface="#d0d5e3", elevated="#e9e9ed",
        bar="#d0d5e3", border="#a8aecb", border_variant="#c4c8da", fg="#3760bf", muted="#5a6396",
        placeholder="#8990b3", line_nr="#8990b3", active_line="#c4c8da", hover="#c4c8da", active="#b7c1e3",
        accent="#2e7de9", selection="#b7c1e3", selection_alpha="cc", cursor="#3760bf", red="#f52a65",
        orange="#b15c00", yellow="#8c6c3e", green="#587539", cyan="#007197", blue="#2e7de9",
        purple="#9854f1", comment="#848cb5", comment_doc="#68709a", punct="#6172b0", operator="#006a83",
        property="#007197", tag="#f52a65", title="#2e7de9", thumb="#68709a",
        syntax={"keyword": "#9854f1", "type": "#188092", "constructor": "#188092", "string": "#587539",
                "number": "#b15c00", "constant": "#b15c00", "boolean": "#b15c00", "preproc": "#7847bd",
                "enum": "#188092", "variable.special": "#c64343", "label": "#2e7de9", "variant": "#2e7de9"}),
    "tokyo-night": dict(
        name="Tokyo Night", appearance="dark", bg="#1a1b26", surface="#16161e", elevated="#1f2335",
        bar="#16161e", border="#3b4261", border_variant="#292e42", fg="#c0caf5", muted="#a9b1d6",
        placeholder="#737aa2", line_nr="#3b4261", active_line="#292e42", hover="#292e42", active="#33467c",
        accent="#7aa2f7", selection="#33467c", selection_alpha="cc", cursor="#c0caf5", red="#f7768e",
        orange="#ff9e64", yellow="#e0af68", green="#9ece6a", cyan="#7dcfff", blue="#7aa2f7",
        purple="#bb9af7", comment="#565f89", comment_doc="#737aa2", punct="#a9b1d6", operator="#89ddff",
        property="#73daca", tag="#f7768e", title="#7aa2f7", thumb="#737aa2",
        syntax={"keyword": "#bb9af7", "type": "#2ac3de", "constructor": "#2ac3de", "string": "#9ece6a",
                "enum": "#2ac3de", "preproc": "#7dcfff", "variable.special": "#ff9e64", "label": "#7aa2f7",
                "variant": "#7aa2f7", "string.escape": "#bb9af7"}),
    "vscode-dark-modern": dict(
        name="VS Code Dark Modern", appearance="dark", bg="#1f1f1f", surface="#181818", elevated="#202020",
        bar="#181818", border="#2b2b2b", border_variant="#2b2b2b", fg="#cccccc", muted="#9d9d9d",
        placeholder="#6e7681", line_nr="#6e7681", active_line="#282828", hover="#2a2d2e", active="#37373d",
        accent="#0078d4", selection="#264f78", selection_alpha="cc", cursor="#aeafad", red="#f85149",
        orange="#ce9178", yellow="#cca700", green="#2ea043", cyan="#4ec9b0", blue="#569cd6",
        purple="#c586c0", comment="#6a9955", comment_doc="#6a9955", punct="#cccccc", operator="#d4d4d4",
        property="#9cdcfe", tag="#569cd6", title="#569cd6", thumb="#797979",
        ui={"text_accent": "#4daafc", "info": "#3794ff", "border_focused": "#0078d4"},
        syntax={"keyword": "#c586c0", "string": "#ce9178", "text.literal": "#ce9178", "number": "#b5cea8",
                "boolean": "#569cd6", "constant": "#4fc1ff", "type": "#4ec9b0", "function": "#dcdcaa",
                "constructor": "#4ec9b0", "attribute": "#9cdcfe", "enum": "#4ec9b0", "preproc": "#c586c0",
                "variable": "#9cdcfe", "variable.special": "#569cd6", "string.escape": "#d7ba7d",
                "string.regex": "#d16969", "string.special": "#d7ba7d", "string.special.symbol": "#d7ba7d",
                "label": "#c8c8c8", "variant": "#4fc1ff", "emphasis": "#569cd6", "emphasis.strong": "#569cd6",
                "link_uri": "#3794ff", "link_text": "#3794ff", "punctuation.list_marker": "#6796e6",
                "punctuation.special": "#569cd6"}),
}


def luminance(hex_text):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.03928 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (int(hex_text[i:i + 2], 16) for i in (1, 3, 5))
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def render(theme_id, p):
    ui = ui_colors(p)
    syntax = syntax_colors(p)
    assert set(ui) == set(COLOR_KEYS) and set(syntax) == set(SYNTAX_KEYS), theme_id
    out = [f'name = "{p["name"]}"', f'appearance = "{p["appearance"]}"', "", "[colors]"]
    for key in COLOR_KEYS:
        value = ui[key]
        assert value.startswith("#") and len(value) in (7, 9) and value == value.lower(), (theme_id, key, value)
        out.append(f'{key} = "{value}"')
    out += ["", "[syntax]"]
    for key in SYNTAX_KEYS:
        value = syntax[key]
        quoted_key = f'"{key}"' if "." in key else key
        if key in BOLD:
            out.append(f'{quoted_key} = {{ color = "{value}", weight = "bold" }}')
        elif key in ITALIC:
            out.append(f'{quoted_key} = {{ color = "{value}", italic = true }}')
        else:
            out.append(f'{quoted_key} = "{value}"')
    text_ratio = contrast(ui["text"], ui["background"])
    muted_ratio = contrast(ui["text_muted"], ui["background"])
    assert text_ratio >= 4.5 and muted_ratio >= 3, (theme_id, text_ratio, muted_ratio)
    return "\n".join(out) + "\n"


def main():
    folder = pathlib.Path("assets/themes")
    folder.mkdir(parents=True, exist_ok=True)
    for theme_id, palette in THEMES.items():
        (folder / f"{theme_id}.toml").write_text(render(theme_id, palette), encoding="utf-8")
    print(f"wrote {len(THEMES)} themes")


if __name__ == "__main__":
    main()
