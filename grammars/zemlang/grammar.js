// Zemlang: the scripting language whose grammar ships with Orv. Line breaks are white space; the
// external scanner (scanner.c) sees the white space and tells apart the tokens that depend on it:
// modifier keywords, call and subscript brackets, method-name suffixes, command calls, blocks,
// regular expressions against division, endless ranges and the keywords only it knows.

const PREC = {
  modifier: 1,
  assign: 2,
  rescue_modifier: 3,
  ternary: 4,
  or: 5,
  and: 6,
  equality: 7,
  comparison: 8,
  range: 9,
  bit_and: 10,
  shift: 11,
  additive: 12,
  multiplicative: 13,
  unary: 14,
  power: 15,
  member: 16,
  call: 17,
};

const BINARY = [
  ['||', PREC.or],
  ['&&', PREC.and],
  [['==', '!=', '===', '=~', '!~'], PREC.equality],
  [['<', '<=', '>', '>=', '<=>'], PREC.comparison],
  [['..', '...'], PREC.range],
  ['&', PREC.bit_and],
  ['<<', PREC.shift],
  [['+', '-'], PREC.additive],
  [[$ => alias($._multiply, '*'), '/', '//', '%'], PREC.multiplicative],
];

const COMPOUND = ['+=', '-=', '*=', '/=', '//=', '%=', '**=', '||=', '&&='];
const OPERATOR_NAMES = ['!=', '%', '&', '*', '**', '+', '-', '/', '//', '<', '<<', '<=', '<=>', '==', '>', '>=', '[]', '[]='];
const NULLABLE_BUILTINS = ['any', 'int', 'float', 'number', 'string', 'bool', 'duration', 'time', 'money', 'symbol',
  'range', 'array', 'hash', 'regex', 'match_data', 'error', 'enum_value', 'enum_type', 'comparable'];

const IDENT_START = /[\p{Ll}\p{Lt}\p{Lm}\p{Lo}_]/;
const IDENT_CHARS = '[\\p{L}\\p{Nd}_]*';

function sep1(rule, separator) { return seq(rule, repeat(seq(separator, rule))); }
function commaSep1(rule) { return sep1(rule, ','); }

module.exports = grammar({
  name: 'zemlang',

  // The order is the scanner's. Tokens whose spelling the tree shows ("if", "[", "->", "*" ...)
  // are hidden here and aliased where they appear, so that the lexer's own token of that
  // spelling stays a different token: the scanner alone decides from the white space which one
  // it is. Division stays the lexer's "/" too, for "a / b" where no regex may start.
  externals: $ => [
    $.regex,
    $._block_open,
    $._command_start,
    $._endless_marker,
    $._return_arrow,
    $._module_keyword,
    $._public_keyword,
    $._protected_keyword,
    $._alias_keyword,
    $._rescue_modifier_keyword,
    $._multiply,
    '/',
    $._if_modifier_keyword,
    $._while_modifier_keyword,
    $._subscript_open,
    $._bare_parameter_start,
    $.block_comment,
    $._keyword_key,
    $._call_open,
    $._question_suffix,
    $._bang_suffix,
    $._suffixed_keyword,
  ],

  extras: $ => [/\s/, $.comment, $.block_comment],

  word: $ => $.identifier,

  inline: $ => [
    $._assignment_target, $._destructuring_target, $._parameter_name, $._for_target, $._alias_name,
    $._rescue_type, $._call_arguments,
  ],

  conflicts: $ => [
    [$._primary, $._generic_type_name],
    [$.raise, $._value],
    [$.destructured_target, $._primary],
    [$.destructured_target, $._expression],
    [$.destructured_target, $.parenthesized_target, $._primary],
    [$.parenthesized_target, $._primary],
    [$.destructured_target, $.parenthesized_target],
    [$.qualified_type_name, $._primary],
    [$.splat_parameter, $.keyword_separator],
    [$.method_name, $.type_shape_field],
    [$.keyword_separator, $.splat_target],
    [$._primary, $.scoped_constant],
    [$.visibility_directive],
  ],

  rules: {
    program: $ => repeat(choice($._top_statement, ';')),

    _top_statement: $ => choice($._statement, $.alias, $.enum, $.export_method, $.module, $.type_alias),

    _statement: $ => choice(
      $._value,
      $._non_alias_statement,
      $.class,
      $.destructuring_assignment,
      $.directive_comment,
      $.method,
      $.modifier,
      $.require,
    ),

    _non_alias_statement: $ => choice($.break, $.next, $.raise, $.retry, $.return, $.typed_assignment),

    _class_statement: $ => choice(
      $._statement, $.alias, $.alias_method, $.class_variable_assignment, $.getter_declaration,
      $.property_declaration, $.setter_declaration, $.type_alias, $.visibility_directive,
    ),

    _module_statement: $ => choice(
      $._statement, $.class_variable_assignment, $.module, $.type_alias, $.visibility_directive,
    ),

    _statements: $ => repeat1(choice($._statement, ';')),

    // ---- Declarations --------------------------------------------------------------------

    class: $ => seq(
      'class',
      field('name', choice($.constant, $.identifier)),
      optional(field('body', alias($._class_body, $.class_body))),
      'end',
    ),
    _class_body: $ => repeat1(choice($._class_statement, ';')),

    module: $ => seq(
      alias($._module_keyword, 'module'),
      field('name', $.constant),
      optional(field('body', alias($._module_body, $.module_body))),
      'end',
    ),
    _module_body: $ => repeat1(choice($._module_statement, ';')),

    enum: $ => seq(
      'enum',
      field('name', choice($.constant, $.identifier)),
      repeat(';'),
      repeat1(seq(field('member', choice(alias($.identifier, $.enum_member), alias($.constant, $.enum_member))), repeat(';'))),
      'end',
    ),

    type_alias: $ => seq('type', field('name', $.constant), '=', $.type_annotation),

    _visibility: $ => choice('private', alias($._protected_keyword, 'protected'), alias($._public_keyword, 'public')),

    // A visibility before "def" belongs to the method rather than to a directive.
    method: $ => prec(1, seq(
      optional(field('visibility', $._visibility)),
      'def',
      field('name', choice($.identifier, $.constant, $.method_name, $.operator_name, $.self_method_name, $.setter_name)),
      optional(choice($.parameters, $.bare_parameters)),
      optional($.return_type),
      optional($._statements),
      repeat($.rescue),
      optional($.else),
      optional($.ensure),
      'end',
    )),

    export_method: $ => seq('export', $.method),

    self_method_name: $ => seq(alias($.self, 'self'), '.', choice($.identifier, $.constant, $.method_name), optional('=')),

    setter_name: $ => seq($.identifier, '='),

    operator_name: $ => choice(...OPERATOR_NAMES),

    method_name: $ => choice(
      seq(choice($.identifier, $.constant), choice(alias($._question_suffix, '?'), alias($._bang_suffix, '!'))),
      $._suffixed_keyword,
    ),

    _alias_name: $ => choice($.identifier, $.method_name, $.symbol, $.quoted_symbol),
    alias: $ => seq(alias($._alias_keyword, 'alias'), field('name', $._alias_name), field('target', $._alias_name)),

    _alias_method_pair: $ => seq(
      field('name', choice($.symbol, $.quoted_symbol)), ',', field('target', choice($.symbol, $.quoted_symbol)),
    ),
    alias_method: $ => seq('alias_method', choice($._alias_method_pair, seq('(', $._alias_method_pair, ')'))),

    property_declaration: $ => prec(1, seq(optional(field('visibility', $._visibility)), 'property', commaSep1($.accessor_name))),
    getter_declaration: $ => prec(1, seq(optional(field('visibility', $._visibility)), 'getter', commaSep1($.accessor_name))),
    setter_declaration: $ => prec(1, seq(optional(field('visibility', $._visibility)), 'setter', commaSep1($.accessor_name))),
    accessor_name: $ => seq($.identifier, optional(seq(':', $.type_annotation))),

    visibility_directive: $ => prec.dynamic(-10, seq($._visibility, optional(commaSep1($._expression)))),

    class_variable_assignment: $ => prec.right(PREC.assign + 1, seq(
      $.class_variable, optional(seq(':', $.type_annotation)), '=', $._expression,
    )),

    require: $ => prec.dynamic(5, seq(
      field('variable', choice($.identifier, $.constant)),
      '=',
      'require',
      alias($._call_open, '('),
      $.string,
      optional(seq(',', 'as', ':', $.string)),
      ')',
    )),

    // These lines also match `comment`, which the lexer prefers.
    directive_comment: $ => choice(/# zem: [0-9.]+/, /# uses: [a-z_, ]+/),

    // ---- Parameters and types -------------------------------------------------------------

    _parameter: $ => choice(
      $.typed_parameter, $.ivar_parameter, $.splat_parameter, $.double_splat_parameter, $.block_parameter,
      $.keyword_separator,
    ),
    parameters: $ => prec.dynamic(10, seq('(', optional(seq(commaSep1($._parameter), optional(','))), ')')),
    bare_parameters: $ => seq($._bare_parameter_start, commaSep1($._parameter)),

    _parameter_name: $ => choice($.identifier, $.constant),
    typed_parameter: $ => seq(
      field('name', $._parameter_name), ':', $.type_annotation, optional(seq('=', $._expression)),
    ),
    ivar_parameter: $ => seq($.instance_variable, ':', $.type_annotation, optional(seq('=', $._expression))),
    splat_parameter: $ => seq('*', field('name', $._parameter_name), ':', $.type_annotation),
    double_splat_parameter: $ => seq('**', field('name', $._parameter_name), ':', $.type_annotation),
    block_parameter: $ => seq(
      '&', field('name', $._parameter_name), optional(alias($._question_suffix, '?')), ':', $.block_type,
    ),
    keyword_separator: $ => '*',

    block_type: $ => prec.right(seq(
      choice(seq('(', optional(commaSep1($.type_annotation)), ')'), $.type_annotation),
      optional(seq('->', $.type_annotation)),
    )),
    return_type: $ => seq(alias($._return_arrow, '->'), $.type_annotation),

    type_annotation: $ => prec.right(sep1($._type, '|')),
    _type: $ => seq(
      choice($.type_name, $.qualified_type_name, $.type_shape, $.type_tuple),
      optional(alias($._question_suffix, '?')),
    ),
    type_name: $ => prec.right(seq(
      choice(alias($.nil, 'nil'), 'type', $.identifier, $.constant),
      optional($.type_arguments),
    )),
    type_arguments: $ => seq('<', commaSep1($.type_annotation), '>'),
    qualified_type_name: $ => prec.right(seq(
      field('module', choice($.identifier, $.constant)),
      repeat1(seq(choice('.', '::'), $.constant)),
    )),
    type_shape: $ => seq(
      choice('{', alias($._block_open, '{')),
      optional(choice(
        seq(commaSep1($.type_shape_field), optional(seq(',', '...')), optional(',')),
        '...',
      )),
      '}',
    ),
    type_shape_field: $ => seq(
      field('name', choice(alias($._keyword_key, $.identifier), $.identifier, $.constant, $.string, $.symbol, $.quoted_symbol)),
      optional(alias($._question_suffix, '?')),
      ':',
      $.type_annotation,
    ),
    type_tuple: $ => seq('[', commaSep1($.type_annotation), ']'),
    // Only a generic type reads as an expression; a plain name stays a name.
    type_literal: $ => prec.dynamic(-2, alias($._generic_type_annotation, $.type_annotation)),
    _generic_type_annotation: $ => prec.right(seq(
      alias($._generic_type_name, $.type_name),
      optional(alias($._question_suffix, '?')),
      repeat(seq('|', $._type)),
    )),
    _generic_type_name: $ => seq(choice($.identifier, $.constant), $.type_arguments),

    // ---- Statements and control flow ------------------------------------------------------

    _assignment_target: $ => choice(
      $.identifier, alias('type', $.identifier), $.constant, $.instance_variable, $.class_variable,
      $.member_access, $.subscript, $.array, $.parenthesized_target,
    ),
    assignment: $ => prec.right(PREC.assign, seq($._assignment_target, '=', $._value)),
    compound_assignment: $ => prec.right(PREC.assign, seq($._assignment_target, choice(...COMPOUND), $._value)),
    typed_assignment: $ => prec.right(seq(
      field('name', choice($.identifier, $.constant, $.instance_variable)),
      ':',
      $.type_annotation,
      optional(seq('=', $._value)),
    )),

    _destructuring_target: $ => choice(
      $.identifier, $.constant, $.instance_variable, $.class_variable, $.member_access, $.subscript,
      $.destructured_target, $.splat_target,
    ),
    // A list of targets ends at its "=" rather than letting the last target start an assignment.
    destructuring_assignment: $ => prec.right(PREC.assign, seq(
      field('left', choice(
        $.destructured_target,
        $.splat_target,
        prec(PREC.assign + 1, seq($._destructuring_target, ',', commaSep1($._destructuring_target))),
      )),
      '=',
      field('right', commaSep1($._expression)),
    )),
    destructured_target: $ => choice(
      seq('(', commaSep1($._destructuring_target), ')'),
      seq('[', commaSep1($._destructuring_target), ']'),
    ),
    // A named splat ends at its "=" as the list of targets does; a bare "*" takes no precedence,
    // so that it stays as ambiguous with a keyword separator as the conflict declares.
    splat_target: $ => choice(
      '*',
      prec(PREC.assign + 1, seq('*', choice($.identifier, $.constant, $.member_access, $.subscript))),
    ),
    parenthesized_target: $ => prec.dynamic(3, seq('(', choice($.identifier, $.constant, $.parenthesized_target), ')')),

    return: $ => prec.right(seq('return', optional(commaSep1($._value)))),
    break: $ => prec.right(seq('break', optional($._expression))),
    next: $ => prec.right(seq('next', optional($._expression))),
    raise: $ => prec.right(seq('raise', optional(choice(
      prec.dynamic(10, seq('(', $._expression, ')')),
      commaSep1($._argument),
    )))),
    yield: $ => prec.right(seq('yield', optional(choice(
      prec.dynamic(10, seq(alias($._call_open, '('), optional($.argument_list), ')')),
      alias($._bare_argument_list, $.argument_list),
    )))),

    if: $ => seq(
      'if', field('condition', $._expression), optional('then'), optional($._statements),
      repeat($.elsif), optional($.else), 'end',
    ),
    elsif: $ => seq('elsif', field('condition', $._expression), optional('then'), optional($._statements)),
    else: $ => seq('else', optional($._statements)),
    case: $ => seq(
      'case', optional(field('subject', $._expression)), repeat(';'), repeat1($.when), optional($.else), 'end',
    ),
    when: $ => seq(
      'when', commaSep1(choice($._value, $.splat_argument)), optional('then'), optional($._statements),
    ),
    while: $ => seq('while', field('condition', $._expression), optional($._statements), 'end'),
    _for_target: $ => choice($.identifier, $.constant, $.destructured_target, $.splat_target),
    for: $ => seq(
      'for', commaSep1(field('variable', $._for_target)), 'in', field('iterable', $._expression),
      optional($._statements), 'end',
    ),
    begin: $ => seq('begin', optional($._statements), repeat($.rescue), optional($.else), optional($.ensure), 'end'),
    _rescue_type: $ => seq(choice($.constant, $.scoped_constant), optional(alias($._question_suffix, '?'))),
    _rescue_types: $ => sep1($._rescue_type, '|'),
    rescue: $ => seq(
      'rescue',
      optional(choice(prec.dynamic(10, seq('(', $._rescue_types, ')')), $._rescue_types)),
      optional(seq('=>', field('binding', choice($.identifier, $.constant)))),
      optional($._statements),
    ),
    ensure: $ => seq('ensure', optional($._statements)),

    modifier: $ => prec.left(PREC.modifier, seq(
      field('body', choice($._expression, $.break, $.next, $.raise, $.retry, $.return, $.typed_assignment, $.modifier)),
      field('keyword', choice(alias($._if_modifier_keyword, 'if'), alias($._while_modifier_keyword, 'while'))),
      field('condition', $._expression),
    )),
    rescue_modifier: $ => prec.left(PREC.rescue_modifier, seq(
      field('body', $._expression),
      alias($._rescue_modifier_keyword, 'rescue'),
      field('handler', $._expression),
    )),

    // ---- Expressions --------------------------------------------------------------------

    _value: $ => choice($._expression, $.endless_range),

    _expression: $ => choice(
      $._primary, $.assignment, $.begin, $.beginless_range, $.binary, $.call, $.case, $.command_call,
      $.compound_assignment, $.computed_call, $.false, $.float, $.for, $.hash, $.if, $.integer,
      $.member_access, $.nil, $.quoted_symbol, $.rescue_modifier, $.scope_resolution, $.string,
      $.subscript, $.symbol, $.ternary, $.true, $.type_literal, $.unary, $.while, $.yield,
    ),

    _primary: $ => choice(
      $.array, $.class_variable, $.constant, $.identifier, $.instance_variable, $.method_name,
      $.parenthesized, $.regex, alias('//', $.regex), $.self,
    ),

    binary: $ => {
      const rules = BINARY.map(([operators, level]) =>
        prec.left(level, seq($._expression, choice(...[].concat(operators).map((o) => typeof o === 'function' ? o($) : o)), $._expression)));
      rules.push(prec.right(PREC.power, seq($._expression, '**', $._expression)));
      return choice(...rules);
    },

    unary: $ => prec(PREC.unary, seq(choice('!', '+', '-'), $._expression)),

    ternary: $ => prec.right(PREC.ternary, seq($._expression, '?', $._expression, ':', $._expression)),

    beginless_range: $ => prec.dynamic(-1, prec.right(PREC.range, seq(choice('..', '...'), $._expression))),
    endless_range: $ => prec.left(PREC.range, seq($._expression, choice('..', '...'), $._endless_marker)),

    scope_resolution: $ => prec.left(PREC.member, seq($._expression, '::', choice($.constant, $.identifier))),
    scoped_constant: $ => seq($.constant, repeat1(seq('::', $.constant))),

    member_access: $ => prec.left(PREC.member, seq(
      $._expression, choice('.', '&.'), choice($.identifier, $.constant, $.method_name, $.operator_name),
    )),

    subscript: $ => prec.left(PREC.member, seq(
      $._expression, alias($._subscript_open, '['), commaSep1($._value), ']',
    )),

    _call_arguments: $ => choice(
      seq(alias($._call_open, '('), optional($.argument_list), ')', optional($.block)),
      $.block,
    ),
    // Binds tighter than member access, so that a name followed by arguments or a block is a call.
    call: $ => prec.left(PREC.call, seq(
      optional(seq(field('receiver', $._expression), choice('.', '&.'))),
      field('method', choice($.identifier, $.constant, $.method_name)),
      $._call_arguments,
    )),
    computed_call: $ => prec.dynamic(-5, prec.left(PREC.member, seq(field('function', $._expression), $._call_arguments))),

    command_call: $ => prec.right(seq(
      field('method', choice($.identifier, $.constant, $.method_name, $.member_access)),
      $._command_start,
      field('arguments', $.command_arguments),
      optional($.block),
    )),
    command_arguments: $ => prec.right(commaSep1($._argument)),
    // Without parentheses a trailing comma would swallow the next statement.
    _bare_argument_list: $ => prec.right(commaSep1($._argument)),
    argument_list: $ => seq(commaSep1($._argument), optional(',')),

    _argument: $ => choice($._value, $.splat_argument, $.double_splat_argument, $.keyword_argument),
    keyword_argument: $ => prec.right(seq(
      field('key', choice(alias($._keyword_key, $.identifier), $.constant, $.method_name)),
      ':',
      optional(field('value', $._value)),
    )),
    splat_argument: $ => prec(PREC.unary, seq('*', $._expression)),
    double_splat_argument: $ => prec(PREC.unary, seq('**', $._expression)),

    block: $ => seq($._block_open, optional($.block_parameters), optional($._statements), '}'),
    block_parameters: $ => seq(
      '|',
      optional(commaSep1(choice(
        $.identifier, $.constant, alias($._block_typed_parameter, $.typed_parameter), $.destructured_parameter,
      ))),
      '|',
    ),
    // Between the bars a type is a single one: its own "|" would be the closing bar.
    _block_typed_parameter: $ => seq(
      field('name', $._parameter_name), ':', alias($._type, $.type_annotation), optional(seq('=', $._expression)),
    ),
    _destructured_element: $ => choice(
      $.identifier, $.constant, $.typed_parameter, $.splat_parameter, $.splat_target, $.destructured_parameter,
    ),
    destructured_parameter: $ => choice(
      seq('(', commaSep1($._destructured_element), ')'),
      seq('[', commaSep1($._destructured_element), ']'),
    ),

    parenthesized: $ => seq('(', $._value, ')'),

    array: $ => seq('[', optional(seq(commaSep1($._value), optional(','))), ']'),

    hash: $ => seq(
      choice('{', alias($._block_open, '{')),
      optional(seq(commaSep1($.hash_entry), optional(','))),
      '}',
    ),
    hash_entry: $ => seq(
      field('key', choice(alias($._keyword_key, $.identifier), $.constant, $.method_name, $.string)),
      ':',
      optional(field('value', choice(
        $._value,
        prec.dynamic(1, alias($._nullable_builtin, $.type_annotation)),
        prec.dynamic(-1, $.type_annotation),
      ))),
    ),
    _nullable_builtin: $ => token(seq(choice(...NULLABLE_BUILTINS), '?')),

    string: $ => choice(
      seq('"', repeat(choice($.string_content, $.escape_sequence, $.interpolation)), '"'),
      seq("'", repeat(choice(alias($._single_quoted_content, $.string_content),
        alias($._single_quoted_escape, $.escape_sequence))), "'"),
    ),
    // String text outranks a comment, so that "#" inside a string stays text.
    // A run of "#" ends text only where "{" follows it, so it is text on its own.
    string_content: $ => token.immediate(prec(2, /([^"\\#]|#+[^"\\#{])+|#+/)),
    escape_sequence: $ => token.immediate(prec(2, /\\(u[0-9a-fA-F]{4}|x[0-9a-fA-F]{1,2}|(.|\n))/)),
    _single_quoted_content: $ => token.immediate(prec(2, /[^'\\]+/)),
    _single_quoted_escape: $ => token.immediate(prec(2, /\\[\\']/)),
    interpolation: $ => seq(token.immediate(prec(2, '#{')), field('body', $._value), '}'),

    symbol: $ => choice(
      seq($._symbol_name, optional(choice(alias($._question_suffix, '?'), alias($._bang_suffix, '!')))),
      $._symbol_operator,
    ),
    _symbol_name: $ => token(seq(':', IDENT_START, new RegExp(IDENT_CHARS))),
    _symbol_operator: $ => token(seq(':', choice(
      '&&', '**', '<<', '<=', '<=>', '==', '===', '=~', '||', '!=', '>=', '[]', '[]=',
      '+', '-', '*', '/', '%', '<', '>', '!', '&', '|',
    ))),
    quoted_symbol: $ => token(seq(':', choice(/"([^"\\\n]|\\.)*"/, /'([^'\\\n]|\\.)*'/))),

    nil: $ => 'nil',
    self: $ => 'self',
    true: $ => 'true',
    false: $ => 'false',
    retry: $ => 'retry',

    integer: $ => /0[bB][01](_?[01])*|0[oO][0-7](_?[0-7])*|0[dD][0-9](_?[0-9])*|0[xX][0-9a-fA-F](_?[0-9a-fA-F])*|[0-9](_?[0-9])*/,
    float: $ => /[0-9](_?[0-9])*(\.[0-9](_?[0-9])*([eE][+-]?[0-9](_?[0-9])*)?|[eE][+-]?[0-9](_?[0-9])*)/,
    instance_variable: $ => token(seq('@', IDENT_START, new RegExp(IDENT_CHARS))),
    class_variable: $ => token(seq('@@', IDENT_START, new RegExp(IDENT_CHARS))),
    constant: $ => token(seq(/\p{Lu}/, new RegExp(IDENT_CHARS))),
    identifier: $ => token(seq(IDENT_START, new RegExp(IDENT_CHARS))),
    comment: $ => token(prec(1, /#.*/)),
  },
});
