/*
 * Holds four fixed source texts as string views over raw literals, which live for the whole
 * program, so a test may keep a view or a slice without owning it. Byte offsets into these texts
 * depend on each space and line break, so an edit shifts whatever follows it. The delimiter is
 * empty, so a closing parenthesis directly followed by a double quote would end a literal early.
 */
#pragma once
// Small but realistic documents for the highlighter tests.

#include <string_view>

namespace orv::test {

// Quotes and backslashes stand here as Rust sees them: `"\"{}\""` reaches the parser with its
// escapes intact, as nothing in a raw literal is unescaped by C++.
inline constexpr std::string_view rust_source = R"(use std::collections::HashMap;
use std::fmt;

/// A cache of parsed settings, keyed by file name.
#[derive(Debug, Default)]
pub struct Settings {
    values: HashMap<String, Value>,
    generation: u64,
}

#[derive(Debug, Clone, PartialEq)]
pub enum Value {
    Text(String),
    Number(f64),
    Flag(bool),
}

impl fmt::Display for Value {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Value::Text(text) => write!(f, "\"{}\"", text),
            Value::Number(n) => write!(f, "{n:.2}"),
            Value::Flag(on) => write!(f, "{}", if *on { "yes" } else { "no" }),
        }
    }
}

impl Settings {
    pub fn new() -> Self {
        Self::default()
    }

    /// Parses `key = value` lines; later lines win.
    pub fn parse(&mut self, text: &str) -> Result<usize, String> {
        let mut count = 0;
        for (index, line) in text.lines().enumerate() {
            let line = line.trim();
            if line.is_empty() || line.starts_with('#') {
                continue;
            }
            let Some((key, value)) = line.split_once('=') else {
                return Err(format!("line {}: missing '='", index + 1));
            };
            let value = match value.trim() {
                "true" => Value::Flag(true),
                "false" => Value::Flag(false),
                other => other
                    .parse::<f64>()
                    .map(Value::Number)
                    .unwrap_or_else(|_| Value::Text(other.to_string())),
            };
            self.values.insert(key.trim().to_owned(), value);
            count += 1;
        }
        self.generation += 1;
        Ok(count)
    }

    pub fn get(&self, key: &str) -> Option<&Value> {
        self.values.get(key)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn later_lines_win() {
        let mut settings = Settings::new();
        assert_eq!(settings.parse("a = 1\na = 2\n"), Ok(2));
        assert_eq!(settings.get("a"), Some(&Value::Number(2.0)));
    }
}
)";

// The fences differ on purpose-relevant points: `rust ignore` has a second word after the
// language, one block names no language, and the `php` block has no `<?php` tag, so a grammar that
// waits for the tag would read its code as plain text.
inline constexpr std::string_view markdown_source = R"(---
title: Release notes
tags: [editor, syntax]
---

# Release notes

The highlighter now keeps **embedded** code blocks in step with the text, and
`inline code` stays plain.

## Example

```rust ignore
fn main() {
    let answer = 42;
    println!("{answer}");
}
```

Some text between the blocks, with a [link](https://example.com).

```python
def greet(name: str) -> str:
    return f"hello {name}"
```

<div class="note">An HTML block.</div>

```
no language here
```

```php
echo strlen("abc");
```

- one item
- another item with *emphasis*
)";

// Front matter between `+++` lines holds TOML, where the `---` lines of the Markdown text above
// hold YAML.
inline constexpr std::string_view toml_front_matter = R"(+++
title = "Plus fenced"
draft = false
+++

Body text.
)";

// The `if`, `foreach` and `else` use the colon form and stay open across several tags, so one PHP
// statement spans pieces of HTML. Neither language can be parsed correctly one piece at a time:
// the `<ul>` opened in one piece is closed in a later one.
inline constexpr std::string_view php_source = R"(<!DOCTYPE html>
<html>
<head><title><?php echo htmlspecialchars($title); ?></title></head>
<body>
<?php if ($items): ?>
  <ul class="items">
  <?php foreach ($items as $item): ?>
    <li><?= $item['name'] ?></li>
  <?php endforeach; ?>
  </ul>
<?php else: ?>
  <p>No items.</p>
<?php endif; ?>
<?php
function total(array $items): int {
    $sum = 0;
    foreach ($items as $item) {
        $sum += (int) $item['price'];
    }
    return $sum;
}
?>
<footer>Total: <?= total($items) ?></footer>
</body>
</html>
)";

}  // namespace orv::test
