// The external scanner of the "lines" test grammar.
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "tree_sitter/parser.h"

// The order is a contract with the grammar: the runtime indexes `valid` by the position of each
// external token and reads `result_symbol` the same way.
enum { TERMINATOR, BLOCK_COMMENT, HEREDOC, OPEN_PAREN };

void *tree_sitter_lines_external_scanner_create(void) { return NULL; }
void tree_sitter_lines_external_scanner_destroy(void *payload) { (void)payload; }
unsigned tree_sitter_lines_external_scanner_serialize(void *payload, char *buffer)
{
  (void)payload;
  (void)buffer;
  // Zero bytes saved means no state passes between scans: each token depends only on the lexer and
  // `valid`, and the payload can stay null.
  return 0;
}
void tree_sitter_lines_external_scanner_deserialize(void *payload, const char *buffer, unsigned length)
{
  (void)payload;
  (void)buffer;
  (void)length;
}

static bool scan_block_comment(TSLexer *lexer)
{
  // "{-" ... "-}", the opening brace already seen.
  lexer->advance(lexer, false);
  if (lexer->lookahead != '-') return false;
  lexer->advance(lexer, false);
  while (!lexer->eof(lexer)) {
    // A dash that is not followed by a brace is consumed alone, and the next character is examined
    // afresh. So "--}" closes the comment: the first dash is passed, the second one meets the
    // brace.
    if (lexer->lookahead == '-') {
      lexer->advance(lexer, false);
      if (lexer->lookahead == '}') {
        lexer->advance(lexer, false);
        lexer->mark_end(lexer);
        lexer->result_symbol = BLOCK_COMMENT;
        return true;
      }
    } else {
      lexer->advance(lexer, false);
    }
  }
  return false;
}

// "<<TAG" up to a line that holds only TAG.
static bool scan_heredoc(TSLexer *lexer)
{
  lexer->advance(lexer, false);
  if (lexer->lookahead != '<') return false;
  lexer->advance(lexer, false);
  char tag[32];
  unsigned length = 0;
  // At most 31 letters are stored, which leaves room for the closing zero.
  while (lexer->lookahead >= 'A' && lexer->lookahead <= 'Z' && length < sizeof tag - 1) {
    tag[length++] = (char)lexer->lookahead;
    lexer->advance(lexer, false);
  }
  if (length == 0) return false;
  tag[length] = 0;
  // Each turn skips the rest of the current line, then compares the start of the next one. With
  // the tag EOF, a line "EOFX" matches three letters but is followed by X, so the search goes on.
  for (;;) {
    while (lexer->lookahead != '\n') {
      if (lexer->eof(lexer)) return false;
      lexer->advance(lexer, false);
    }
    lexer->advance(lexer, false);
    unsigned matched = 0;
    while (matched < length && lexer->lookahead == tag[matched]) {
      lexer->advance(lexer, false);
      matched++;
    }
    if (matched == length && (lexer->lookahead == '\n' || lexer->eof(lexer))) {
      // The token ends before the line break, which is left to be scanned as a TERMINATOR.
      lexer->mark_end(lexer);
      lexer->result_symbol = HEREDOC;
      return true;
    }
  }
}

bool tree_sitter_lines_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid)
{
  (void)payload;
  bool newline = false;
  while (lexer->lookahead == ' ' || lexer->lookahead == '\t' || lexer->lookahead == '\n') {
    if (lexer->lookahead == '\n') {
      if (valid[TERMINATOR]) {
        lexer->advance(lexer, false);
        lexer->mark_end(lexer);
        lexer->result_symbol = TERMINATOR;
        return true;
      }
      newline = true;
    }
    lexer->advance(lexer, true);
  }
  // End of input also ends a command, with a token of no width, so only a semicolon is advanced
  // over.
  if (valid[TERMINATOR] && (lexer->lookahead == ';' || lexer->eof(lexer))) {
    if (!lexer->eof(lexer)) lexer->advance(lexer, false);
    lexer->mark_end(lexer);
    lexer->result_symbol = TERMINATOR;
    return true;
  }
  (void)newline;
  // "(" is also an internal token: the scanner takes it where a group may open, and reports
  // the internal symbol.
  if (lexer->lookahead == '(' && valid[OPEN_PAREN]) {
    lexer->advance(lexer, false);
    lexer->mark_end(lexer);
    lexer->result_symbol = OPEN_PAREN;
    return true;
  }
  if (lexer->lookahead == '{' && valid[BLOCK_COMMENT]) return scan_block_comment(lexer);
  if (lexer->lookahead == '<' && valid[HEREDOC]) return scan_heredoc(lexer);
  return false;
}
