// Line breaks end a command only where the parser can take the end of one: the external scanner
// sees which of its tokens are valid. Block comments come from the scanner too, as extras.
module.exports = grammar({
  name: 'lines',
  externals: $ => [$._terminator, $.block_comment, $.heredoc, '('],
  extras: $ => [/\s/, $.block_comment],
  rules: {
    program: $ => repeat($.command),
    command: $ => seq(field('name', $.word), repeat(choice($.word, $.heredoc, $.group)), $._terminator),
    group: $ => seq('(', repeat($.word), ')'),
    word: $ => /[a-z0-9]+/,
  }
});
