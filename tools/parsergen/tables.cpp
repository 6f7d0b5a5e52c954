/*
 * Turns a prepared grammar into an LR parse table. Builder::run numbers the productions, computes
 * first sets, grows the states from the augmented start through closure, then fills in actions and
 * lets resolve settle the conflicts. build_parse_table takes that table together with the kernel
 * of every state, packs states of equal kernel that can share one set of tokens, and hands the
 * packs to minimize, which splits them until their targets agree and renumbers what is left.
 * Terminal ids tie the steps together: 0 is end of input, then come the tokens, then the externals
 * that have no internal token.
 */
#include "tables.h"

#include "lexer.h"

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace orv::parsergen {

// The 1 stands for end of input. With 3 tokens and 2 externals, one of them internal, the result
// is 1 + 3 + 1 = 5, so the ids run from 0 to 4. Every Bits over terminals is sized by this count,
// which must therefore agree with terminal_id.
uint32_t terminal_count(const PreparedGrammar& grammar)
{
    uint32_t count = 1 + static_cast<uint32_t>(grammar.tokens.size());
    for (const auto& external : grammar.externals)
        if (!external.internal)
            ++count;
    return count;
}

// With 3 tokens, token 2 gets id 3 and the first external without an internal token gets id 4. An
// external with an internal token has no id of its own, so build_parse_table asks for the id of
// that token instead.
uint32_t terminal_id(const PreparedGrammar& grammar, Symbol symbol)
{
    switch (symbol.kind) {
    case SymbolKind::End:
        return 0;
    case SymbolKind::Terminal:
        return symbol.index + 1;
    case SymbolKind::External: {
        uint32_t id = 1 + static_cast<uint32_t>(grammar.tokens.size());
        for (uint32_t e = 0; e < symbol.index; ++e)
            if (!grammar.externals[e].internal)
                ++id;
        return id;
    }
    case SymbolKind::NonTerminal:
        break;
    }
    verify(false, "terminal_id of a non-terminal");
    return 0;
}

namespace {

// A set of terminal ids whose size is fixed at construction. Indexes are not range checked, and
// merge expects the other set to be at least as large, which holds here because the sets that meet
// are all built with m_terminals.
class Bits {
public:
    // Rounds up to whole words: 64 ids take (64 + 63) / 64 = 1 word and 65 ids take 2.
    explicit Bits(size_t size = 0) : m_words((size + 63) / 64, 0) {}
    void set(uint32_t i) { m_words[i / 64] |= uint64_t{1} << (i % 64); }
    bool test(uint32_t i) const { return (m_words[i / 64] >> (i % 64)) & 1; }
    // The result tells whether a bit was added. The loops in compute_first and closure repeat
    // until it stays false, and they end because bits are never removed.
    bool merge(const Bits& other)
    {
        bool changed = false;
        for (size_t i = 0; i < m_words.size(); ++i) {
            const uint64_t next = m_words[i] | other.m_words[i];
            changed |= next != m_words[i];
            m_words[i] = next;
        }
        return changed;
    }
    template <class F>
    void each(F&& f) const
    {
        // Visits the ids in ascending order. The lowest set bit gives the id and word & (word - 1)
        // clears it: 0b1010 yields 1, becomes 0b1000, yields 3, becomes 0 and ends the loop.
        for (size_t w = 0; w < m_words.size(); ++w)
            for (uint64_t word = m_words[w]; word; word &= word - 1)
                f(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
    }

    const std::vector<uint64_t>& words() const { return m_words; }

private:
    std::vector<uint64_t> m_words;
};

// A production with a position in it: dot counts the steps already passed, so dot 0 begins the
// rule and dot equal to the number of steps completes it. The ordering lets items serve as map and
// set keys and keeps kernels in one fixed order.
struct Item {
    uint32_t production = 0;  // global production number; the last one is the augmented start
    uint32_t dot = 0;
    friend bool operator==(const Item&, const Item&) = default;
    friend auto operator<=>(const Item&, const Item&) = default;
};

// Holds a reference to the grammar and pointers to its productions, so the grammar must outlive
// the builder and stay unchanged. run appends to the members without clearing them, so a builder
// serves for one run.
class Builder {
public:
    explicit Builder(const PreparedGrammar& grammar) : m_grammar(grammar) {}
    Result<ParseTable> run(std::vector<std::vector<Item>>* cores);

private:
    // The variable and the index within it lead back to the grammar. The augmented start carries a
    // variable number one past the last real one, which is why code that indexes the variables
    // first tests the number.
    struct GlobalProduction {
        uint32_t variable;
        uint32_t index;
        const Production* production;
    };
    // kernel and the keys of lookaheads hold the same items. The first part of a successor key is
    // 0 for a terminal and 1 for a variable, since the two number ranges overlap.
    struct State {
        std::vector<Item> kernel;
        std::map<Item, Bits> lookaheads;
        std::map<std::pair<int, uint32_t>, uint32_t> successors;
    };
    using StateKey = std::vector<std::pair<Item, std::vector<uint64_t>>>;
    // Walking the map gives the items in sorted order, so equal kernels with equal lookaheads give
    // equal keys whatever order they were filled in.
    static StateKey key_of(const std::map<Item, Bits>& kernel)
    {
        StateKey key;
        for (const auto& [item, lookahead] : kernel)
            key.emplace_back(item, lookahead.words());
        return key;
    }

    const Step* step_at(const Item& item) const;
    void compute_first();
    std::map<Item, Bits> closure(const State& state) const;
    Result<void> resolve(uint32_t state, uint32_t terminal, std::vector<ParseAction>& actions,
                         const std::map<Item, Bits>& items, std::vector<std::string>& errors);
    std::string involved_names(const std::set<uint32_t>& variables) const;
    // Follows the origin a single step; a variable without one stands for itself. The parent sets
    // and the conflict checks are all kept in terms of these variables.
    uint32_t origin(uint32_t variable) const { return m_grammar.variables[variable].origin.value_or(variable); }

    const PreparedGrammar& m_grammar;
    uint32_t m_terminals = 0;
    std::vector<GlobalProduction> m_productions;
    std::vector<std::vector<uint32_t>> m_by_variable;
    std::vector<Bits> m_first;
    std::vector<bool> m_nullable;
    std::vector<State> m_states;
    std::map<StateKey, uint32_t> m_state_ids;
    Production m_start;
    std::vector<std::set<uint32_t>> m_last_parents;   // rules that end with a rule
    std::vector<std::set<uint32_t>> m_first_parents;  // rules that start with a rule
    std::vector<std::set<uint32_t>> m_any_parents;    // rules that hold a rule
};

// A null result means the dot is past the last step, so the item can only reduce or accept. An
// empty production is complete at dot 0.
const Step* Builder::step_at(const Item& item) const
{
    const auto& steps = m_productions[item.production].production->steps;
    return item.dot < steps.size() ? &steps[item.dot] : nullptr;
}

// Repeats over all productions until neither a first set nor a nullable flag changes, because a
// rule may depend on one that comes later or on itself. For A: B 'x' with B nullable, A receives
// the first set of B and then 'x'.
void Builder::compute_first()
{
    const size_t count = m_grammar.variables.size();
    m_first.assign(count, Bits(m_terminals));
    m_nullable.assign(count, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& global : m_productions) {
            // Skips the augmented start, which has no slot in either vector.
            if (global.variable >= count)
                continue;
            bool nullable = true;
            for (const auto& step : global.production->steps) {
                if (step.symbol.kind == SymbolKind::NonTerminal) {
                    changed |= m_first[global.variable].merge(m_first[step.symbol.index]);
                    if (!m_nullable[step.symbol.index]) {
                        nullable = false;
                        break;
                    }
                } else {
                    Bits one(m_terminals);
                    one.set(terminal_id(m_grammar, step.symbol));
                    changed |= m_first[global.variable].merge(one);
                    nullable = false;
                    break;
                }
            }
            // Reached with nullable still true when every step can be empty, and also for a
            // production without steps, where the loop above never runs. Setting changed matters,
            // since rules that begin with this one may now see past it.
            if (nullable && !m_nullable[global.variable]) {
                m_nullable[global.variable] = true;
                changed = true;
            }
        }
    }
}

// Adds the productions that may begin at each dot, along with the terminals that may follow them.
// For A: . B 'c' with lookahead end, the items of B get 'c'; if nothing stood after B, they would
// get end instead.
std::map<Item, Bits> Builder::closure(const State& state) const
{
    std::map<Item, Bits> items = state.lookaheads;
    std::deque<Item> work(state.kernel.begin(), state.kernel.end());
    while (!work.empty()) {
        const Item item = work.front();
        work.pop_front();
        const Step* step = step_at(item);
        if (!step || step->symbol.kind != SymbolKind::NonTerminal)
            continue;
        Bits follow(m_terminals);
        bool rest_nullable = true;
        const auto& steps = m_productions[item.production].production->steps;
        for (size_t i = item.dot + 1; i < steps.size(); ++i) {
            const auto& symbol = steps[i].symbol;
            if (symbol.kind == SymbolKind::NonTerminal) {
                follow.merge(m_first[symbol.index]);
                if (!m_nullable[symbol.index]) {
                    rest_nullable = false;
                    break;
                }
            } else {
                follow.set(terminal_id(m_grammar, symbol));
                rest_nullable = false;
                break;
            }
        }
        // When everything after the variable can be empty, whatever may follow the item may also
        // follow the variable. This reads the item's lookaheads as they are now; if they grow
        // later, the item is queued again and passes the new ones on.
        if (rest_nullable)
            follow.merge(items.at(item));
        for (uint32_t p : m_by_variable[step->symbol.index]) {
            const Item next{p, 0};
            auto [it, inserted] = items.try_emplace(next, Bits(m_terminals));
            // Queues an item again whenever its lookaheads grow, not just when it is new. The
            // merge stands first so that it runs for new items too, and inserted covers a new item
            // that received an empty set.
            if (it->second.merge(follow) || inserted)
                work.push_back(next);
        }
    }
    return items;
}

std::string Builder::involved_names(const std::set<uint32_t>& variables) const
{
    std::string text;
    for (uint32_t v : variables)
        text += (text.empty() ? "" : ", ") + m_grammar.variables[v].name;
    return text;
}

// Rewrites actions in place to those that survive precedence, associativity and the declared
// conflicts. A conflict that remains is added to errors while the result is still a success, so
// run can go on and report several at once. items must be the closure of the given state.
Result<void> Builder::resolve(uint32_t state, uint32_t terminal, std::vector<ParseAction>& actions,
                              const std::map<Item, Bits>& items, std::vector<std::string>& errors)
{
    std::vector<ParseAction> reduces;
    std::optional<ParseAction> shift;
    for (const auto& action : actions) {
        if (action.type == ParseAction::Type::Shift)
            shift = action;
        else
            reduces.push_back(action);
    }
    // A lone shift or a lone reduce has nothing to compete with, which spares most of the work for
    // plain entries.
    if (reduces.empty() || (reduces.size() == 1 && !shift))
        return {};

    const auto production_of = [&](const ParseAction& a) -> const Production& {
        return m_grammar.variables[a.variable].productions[a.production];
    };
    // The precedence of the last step decides, as that is the one in force where the rule ends. A
    // production without steps falls back on its own value, and reduce_assoc follows the same
    // pattern.
    const auto reduce_precedence = [&](const ParseAction& a) {
        const auto& p = production_of(a);
        return p.steps.empty() ? p.precedence : p.steps.back().precedence;
    };
    const auto reduce_assoc = [&](const ParseAction& a) {
        const auto& p = production_of(a);
        return p.steps.empty() ? p.assoc : p.steps.back().assoc;
    };

    // Reduce against reduce: the higher precedence wins.
    if (reduces.size() > 1) {
        // Each reduce is compared with the whole list, and being lower than a single other one
        // drops it. With precedences 1, 2 and 2, the first goes and both others stay, to be
        // settled by a declared conflict or reported.
        std::vector<ParseAction> best;
        for (const auto& reduce : reduces) {
            bool beaten = false;
            for (const auto& other : reduces) {
                if (compare_precedence(m_grammar, reduce_precedence(reduce), reduce_precedence(other)) < 0)
                    beaten = true;
            }
            if (!beaten)
                best.push_back(reduce);
        }
        reduces = std::move(best);
    }

    // Shift against reduce: compare with the precedences of the items that shift.
    std::vector<Item> shift_items;
    // The items that decide a shift's precedence: a shift that only begins a rule here takes
    // the precedence of the rule in progress that led to it.
    std::vector<Precedence> shift_precedences;
    // The shifting rules: those of the shift items, and for items that only begin a rule here,
    // the rules in progress that led to them.
    std::set<uint32_t> shifting;
    if (shift) {
        for (const auto& [item, lookahead] : items) {
            const Step* step = step_at(item);
            if (step && step->symbol.kind != SymbolKind::NonTerminal &&
                terminal_id(m_grammar, step->symbol) == terminal)
                shift_items.push_back(item);
        }
        // Climbs from the shift items to the rules in progress. An item at dot 0 was put there by
        // items whose next step is its variable, so the walk moves on to those; seen stops it from
        // circling through recursive rules.
        std::set<Item> seen;
        std::vector<Item> stack(shift_items.begin(), shift_items.end());
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            if (!seen.insert(item).second)
                continue;
            const uint32_t variable = m_productions[item.production].variable;
            if (variable < m_grammar.variables.size())
                shifting.insert(origin(variable));
            std::vector<Item> parents;
            // An item with dot above 0 is already in progress and gets no parents. A left
            // recursive item such as E: . E '+' T is its own parent, and leaving it out lets its
            // own precedence count when nothing else led to it.
            if (item.dot == 0 && variable < m_grammar.variables.size())
                for (const auto& [parent, la] : items) {
                    (void)la;
                    const Step* step = step_at(parent);
                    if (step && step->symbol.kind == SymbolKind::NonTerminal && step->symbol.index == variable &&
                        !(parent == item))
                        parents.push_back(parent);
                }
            // The top of a climb supplies the precedence. step_at cannot be null here, as the
            // stack holds just shift items and parents, and both were picked for having a next
            // step.
            if (parents.empty())
                shift_precedences.push_back(step_at(item)->precedence);
            stack.insert(stack.end(), parents.begin(), parents.end());
        }
        std::vector<ParseAction> kept;
        for (const auto& reduce : reduces) {
            const auto precedence = reduce_precedence(reduce);
            // The flags summarize the comparison with all shift precedences. A reduce at 2 against
            // shifts at 1 and 3 leaves all three false, so precedence decides nothing and both
            // actions stay for the checks below.
            bool all_lower = true;   // reduce loses against every shift item
            bool all_higher = true;  // reduce beats every shift item
            bool all_equal = true;
            for (const auto& shift_precedence : shift_precedences) {
                const int order = compare_precedence(m_grammar, precedence, shift_precedence);
                all_lower &= order < 0;
                all_higher &= order > 0;
                all_equal &= order == 0;
            }
            if (all_higher) {
                kept.push_back(reduce);
                shift.reset();
                break;
            }
            if (all_lower)
                continue;
            // At equal precedence, left associativity ends the rule first: after a - b with
            // another '-' ahead, the reduce wins and the shift is dropped, giving (a - b) - c.
            if (all_equal && reduce_assoc(reduce) == Assoc::Left) {
                kept.push_back(reduce);
                shift.reset();
                break;
            }
            // Right associativity is the reverse: the reduce is dropped and the shift stays, so a
            // = b = c groups as a = (b = c). With no associativity the reduce is kept beside the
            // shift and the conflict remains open.
            if (all_equal && reduce_assoc(reduce) == Assoc::Right)
                continue;
            kept.push_back(reduce);
        }
        reduces = std::move(kept);
    }

    // The shift goes last. The repetition case below marks actions.back() and relies on that, and
    // compatible later compares the lists of two states position by position.
    actions.clear();
    actions.insert(actions.end(), reduces.begin(), reduces.end());
    if (shift)
        actions.push_back(*shift);
    if (actions.size() <= 1)
        return {};

    // A repetition meets itself: the runtime reduces and keeps the shift for error recovery.
    if (shift && std::all_of(reduces.begin(), reduces.end(), [&](const ParseAction& a) {
            return m_grammar.variables[a.variable].is_repeat && a.production == 0;
        })) {
        actions.back().repetition = true;
        return {};
    }

    // Inside one repetition, an element that may end or go on goes on: the shift wins.
    if (shift &&
        std::all_of(reduces.begin(), reduces.end(),
                    [&](const ParseAction& a) { return m_grammar.variables[a.variable].is_repeat; }) &&
        std::all_of(shift_items.begin(), shift_items.end(), [&](const Item& item) {
            const uint32_t variable = m_productions[item.production].variable;
            // A shift item at dot 0 would begin a new element rather than go on with the current
            // one, so it does not qualify; its variable must also be among those that reduce here.
            return item.dot > 0 && std::any_of(reduces.begin(), reduces.end(),
                                               [&](const ParseAction& a) { return a.variable == variable; });
        })) {
        actions.assign(1, *shift);
        return {};
    }

    std::set<uint32_t> reducing;
    for (const auto& reduce : reduces)
        reducing.insert(origin(reduce.variable));
    // A declared rule covers the rules that complete into it (for a reduce) or that start it
    // (for a shift): declaring [a, b] allows the conflict wherever a and b meet.
    const auto covered = [&](uint32_t v, const std::vector<std::string>& declared,
                             const std::vector<std::set<uint32_t>>& parents) {
        static const std::set<uint32_t> none;
        // seen starts with the rule itself, so a rule named directly in the declaration is covered
        // at once and rules that contain each other do not loop.
        std::set<uint32_t> seen{v};
        std::vector<uint32_t> stack{v};
        while (!stack.empty()) {
            const uint32_t at = stack.back();
            stack.pop_back();
            if (std::find(declared.begin(), declared.end(), m_grammar.variables[at].name) != declared.end())
                return true;
            for (uint32_t parent : at < parents.size() ? parents[at] : none)
                if (seen.insert(parent).second)
                    stack.push_back(parent);
        }
        return false;
    };
    for (const auto& declared : m_grammar.conflicts) {
        // One declared entry has to cover every reducing rule, while for the shift a single
        // covered rule is enough. Without a shift the conflict lies between reduces alone and the
        // second test passes.
        const bool reduces_declared = std::all_of(reducing.begin(), reducing.end(),
                                                  [&](uint32_t v) { return covered(v, declared, m_last_parents); });
        const bool shift_declared = !shift || std::any_of(shifting.begin(), shifting.end(), [&](uint32_t v) {
            if (covered(v, declared, m_first_parents))
                return true;
            // A rule in progress began inside another rule.
            std::set<uint32_t> starts{v};
            // Collects every rule that can begin with v, directly or through others. The loops
            // after it then accept the shift if a declared rule holds one of these at any
            // position, not just at its start.
            std::vector<uint32_t> stack{v};
            while (!stack.empty()) {
                const uint32_t at = stack.back();
                stack.pop_back();
                for (uint32_t parent : m_first_parents[at])
                    if (starts.insert(parent).second)
                        stack.push_back(parent);
            }
            for (uint32_t start : starts)
                for (uint32_t parent : m_any_parents[start])
                    if (std::find(declared.begin(), declared.end(), m_grammar.variables[parent].name) != declared.end())
                        return true;
            return false;
        });
        // Returning here leaves the competing actions together in the list, so the table carries
        // all of them for this terminal.
        if (reduces_declared && shift_declared)
            return {};
    }

    std::string lookahead = "end of input";
    // Token ids run from 1 to the number of tokens and are one above the token index. Larger ids
    // belong to externals, where the skipped internal ones prevent a direct subtraction, so the
    // loop searches for the match.
    if (terminal > 0 && terminal <= m_grammar.tokens.size()) {
        lookahead = symbol_name(m_grammar, Symbol{SymbolKind::Terminal, terminal - 1});
    } else if (terminal > 0) {
        for (uint32_t e = 0; e < m_grammar.externals.size(); ++e)
            if (!m_grammar.externals[e].internal && terminal_id(m_grammar, Symbol{SymbolKind::External, e}) == terminal)
                lookahead = symbol_name(m_grammar, Symbol{SymbolKind::External, e});
    }
    std::string text = fmt::format("unresolved conflict in state {} on lookahead {}:\n", state, lookahead);
    for (const auto& reduce : reduces)
        text +=
            fmt::format("  reduce  {}\n", describe_production(m_grammar, reduce.variable, production_of(reduce), -1));
    for (const auto& item : shift_items) {
        const auto& global = m_productions[item.production];
        if (global.variable < m_grammar.variables.size())
            text += fmt::format("  shift   {}\n", describe_production(m_grammar, global.variable, *global.production,
                                                                      static_cast<int>(item.dot)));
    }
    // Names both sides by their origin, the same variables that the check of the declared
    // conflicts starts from.
    std::set<uint32_t> all = reducing;
    all.insert(shifting.begin(), shifting.end());
    text += fmt::format("  give the rules a precedence or an associativity, or declare the "
                        "conflict [{}] in `conflicts`",
                        involved_names(all));
    errors.push_back(std::move(text));
    return {};
}

// Works in two passes: the first discovers all states and their successors, the second turns each
// into actions and gotos. cores must not be null and receives one kernel per state, in state
// order, so its indexes match those of the table.
Result<ParseTable> Builder::run(std::vector<std::vector<Item>>* cores)
{
    m_terminals = terminal_count(m_grammar);
    m_by_variable.resize(m_grammar.variables.size());
    for (uint32_t v = 0; v < m_grammar.variables.size(); ++v)
        for (uint32_t i = 0; i < m_grammar.variables[v].productions.size(); ++i) {
            m_by_variable[v].push_back(static_cast<uint32_t>(m_productions.size()));
            m_productions.push_back({v, i, &m_grammar.variables[v].productions[i]});
        }
    // The augmented start has variable 0 as its single step, which makes variable 0 the root of
    // the language. Completing this production is what accepts the input.
    m_start.steps.push_back(Step{Symbol{SymbolKind::NonTerminal, 0}, {}, Assoc::None, std::nullopt, ""});
    const auto start_production = static_cast<uint32_t>(m_productions.size());
    // Stores the address of m_start, so the builder must stay in place while its productions are
    // in use.
    m_productions.push_back({static_cast<uint32_t>(m_grammar.variables.size()), 0, &m_start});
    compute_first();
    m_last_parents.resize(m_grammar.variables.size());
    m_first_parents.resize(m_grammar.variables.size());
    m_any_parents.resize(m_grammar.variables.size());
    for (uint32_t v = 0; v < m_grammar.variables.size(); ++v)
        for (const auto& production : m_grammar.variables[v].productions) {
            if (production.steps.empty())
                continue;
            // Records for each rule which rules start with it, end with it or hold it. For A: B C,
            // A becomes a first parent of B, a last parent of C and an any parent of both. resolve
            // climbs these sets to match declared conflicts.
            const auto& first = production.steps.front().symbol;
            const auto& last = production.steps.back().symbol;
            if (first.kind == SymbolKind::NonTerminal)
                m_first_parents[origin(first.index)].insert(origin(v));
            for (const auto& step : production.steps)
                if (step.symbol.kind == SymbolKind::NonTerminal)
                    m_any_parents[origin(step.symbol.index)].insert(origin(v));
            if (last.kind == SymbolKind::NonTerminal)
                m_last_parents[origin(last.index)].insert(origin(v));
        }

    State start;
    start.kernel.push_back(Item{start_production, 0});
    Bits end(m_terminals);
    // Bit 0 is end of input, the one terminal that may follow the whole program.
    end.set(0);
    start.lookaheads.emplace(Item{start_production, 0}, end);
    m_states.push_back(std::move(start));
    m_state_ids.emplace(key_of(m_states[0].lookaheads), 0);

    // Canonical LR(1): states differ by their lookaheads too, so that each state offers the
    // lexer and the external scanner exactly the tokens valid in its context. Equivalent
    // states are merged afterwards.
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        // The loop bound grows as new states are appended. Appending can also move the vector, so
        // states are reached by index each time and no reference to one is held across the push
        // below.
        const auto items = closure(m_states[s]);
        std::map<std::pair<int, uint32_t>, std::map<Item, Bits>> successors;
        for (const auto& [item, lookahead] : items) {
            const Step* step = step_at(item);
            if (!step)
                continue;
            const auto key = step->symbol.kind == SymbolKind::NonTerminal
                                 ? std::pair{1, step->symbol.index}
                                 : std::pair{0, terminal_id(m_grammar, step->symbol)};
            auto& kernel = successors[key];
            // Moving the dot past the symbol carries the lookaheads over unchanged, since what may
            // follow a rule does not depend on how far it has been read.
            auto [it, inserted] = kernel.try_emplace(Item{item.production, item.dot + 1}, Bits(m_terminals));
            it->second.merge(lookahead);
        }
        for (auto& [symbol, kernel_items] : successors) {
            auto key = key_of(kernel_items);
            auto found = m_state_ids.find(key);
            uint32_t target;
            if (found == m_state_ids.end()) {
                target = static_cast<uint32_t>(m_states.size());
                // Stops a grammar whose states multiply beyond control: 200000 states are accepted
                // and the next one fails.
                if (target >= 200000)
                    return fail("the grammar needs more than 200000 LR(1) states");
                m_state_ids.emplace(std::move(key), target);
                State state;
                for (const auto& [item, la] : kernel_items)
                    state.kernel.push_back(item);
                // The items have to be copied into kernel and the key built before this, because
                // the move empties kernel_items.
                state.lookaheads = std::move(kernel_items);
                m_states.push_back(std::move(state));
            } else {
                target = found->second;
            }
            m_states[s].successors[symbol] = target;
        }
    }

    ParseTable table;
    table.states.resize(m_states.size());
    for (const auto& state : m_states)
        cores->push_back(state.kernel);
    std::vector<std::string> errors;
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        // The closure is computed again rather than stored for every state in the first pass,
        // trading time for memory.
        const auto items = closure(m_states[s]);
        auto& out = table.states[s];
        for (const auto& [item, lookahead] : items) {
            const auto& global = m_productions[item.production];
            const Step* step = step_at(item);
            if (step)
                continue;
            // The augmented start is followed by end of input alone, so accept goes under terminal
            // 0 and not through the lookaheads.
            if (item.production == start_production) {
                out.terminal_actions[0].push_back(ParseAction{ParseAction::Type::Accept});
                continue;
            }
            lookahead.each([&](uint32_t t) {
                ParseAction reduce{ParseAction::Type::Reduce};
                reduce.variable = global.variable;
                reduce.production = global.index;
                auto& list = out.terminal_actions[t];
                if (std::find(list.begin(), list.end(), reduce) == list.end())
                    list.push_back(reduce);
            });
        }
        // Each terminal has one successor per state, so a list gets at most one shift, as resolve
        // assumes.
        for (const auto& [symbol, target] : m_states[s].successors) {
            if (symbol.first == 1) {
                out.gotos[symbol.second] = target;
            } else {
                ParseAction shift{ParseAction::Type::Shift};
                shift.state = target;
                out.terminal_actions[symbol.second].push_back(shift);
            }
        }
        for (auto& [terminal, actions] : out.terminal_actions) {
            std::stable_sort(actions.begin(), actions.end(), [](const ParseAction& a, const ParseAction& b) {
                return a.type > b.type;  // accept and reduce before shift
            });
            if (auto ok = resolve(s, terminal, actions, items, errors); !ok)
                return tl::unexpected(ok.error());
        }
        std::erase_if(out.terminal_actions, [](const auto& entry) { return entry.second.empty(); });
    }
    if (!errors.empty()) {
        std::string text;
        // Shows at most 8 conflicts: with 10, the text ends by saying that 2 more remain.
        const size_t shown = std::min<size_t>(errors.size(), 8);
        for (size_t i = 0; i < shown; ++i)
            text += (i ? "\n" : "") + errors[i];
        if (errors.size() > shown)
            text += fmt::format("\n... and {} more conflicts", errors.size() - shown);
        return fail(text);
    }
    return table;
}

// Merges states that behave the same: same actions on the same tokens, with targets that are
// themselves equivalent (partition refinement, as for a finite automaton).
ParseTable minimize(ParseTable table, std::vector<uint32_t> group, const std::vector<uint32_t>& cores)
{
    // On entry group gives the starting group of each state. States placed together must already
    // agree on their reduces, because refinement looks at shift and goto targets alone. Groups are
    // split and never joined, so states that start apart stay apart.
    const size_t count = table.states.size();
    // Within a group every state shifts and goes to on the same symbols (one LR(0) core).
    const auto signature = [&](const ParseState& state, bool with_targets) {
        // Targets are written as group numbers, so two states match when they lead to the same
        // groups, even if the states they lead to differ. The text changes from round to round as
        // group does.
        std::ostringstream text;
        if (!with_targets)
            return text.str();
        for (const auto& [terminal, actions] : state.terminal_actions)
            for (const auto& action : actions)
                if (action.type == ParseAction::Type::Shift)
                    text << 't' << terminal << '>' << group[action.state] << ';';
        for (const auto& [variable, target] : state.gotos)
            text << 'g' << variable << '>' << group[target] << ';';
        return text.str();
    };
    size_t groups = 0;
    // The first round uses empty signatures and just renumbers the groups without gaps. Later
    // rounds compare targets, and a split in one round can separate the states that lead there in
    // the next.
    for (bool first = true;; first = false) {
        std::map<std::pair<uint32_t, std::string>, uint32_t> ids;
        std::vector<uint32_t> next(count);
        for (size_t s = 0; s < count; ++s) {
            // Keeping the old group in the key means a round can split a group but cannot merge
            // two.
            auto key = std::pair{group[s], signature(table.states[s], !first)};
            auto [it, inserted] = ids.try_emplace(std::move(key), static_cast<uint32_t>(ids.size()));
            next[s] = it->second;
        }
        const size_t now = ids.size();
        group = std::move(next);
        // An unchanged count means no group was split, so another round would split nothing
        // either.
        if (!first && now == groups)
            break;
        groups = now;
    }
    // Number the groups in the order their first state appears; state 0 stays the start.
    std::vector<int64_t> number(groups, -1);
    std::vector<uint32_t> representative;
    for (size_t s = 0; s < count; ++s)
        if (number[group[s]] < 0) {
            // Groups of states such as 0, 1, 0, 2 give representatives 0, 1 and 3, numbered 0, 1
            // and 2. State 0 is met first, so its group gets number 0.
            number[group[s]] = static_cast<int64_t>(representative.size());
            representative.push_back(static_cast<uint32_t>(s));
        }
    ParseTable result;
    for (uint32_t r = 0; r < representative.size(); ++r) {
        // The merged state takes the actions of every state in its group.
        ParseState state;
        state.core = cores[representative[r]];
        for (size_t s = 0; s < count; ++s)
            if (number[group[s]] == r) {
                // For a terminal that several members share, the entry of the first one stays.
                // Nothing is lost, since their actions agree and their targets lie in the same
                // group; the others add just the terminals that are still absent.
                for (const auto& [terminal, actions] : table.states[s].terminal_actions)
                    state.terminal_actions.try_emplace(terminal, actions);
                for (const auto& [variable, target] : table.states[s].gotos)
                    state.gotos.try_emplace(variable, target);
            }
        // Targets are translated from old state numbers after the merge, exactly once. Doing it on
        // entries already renumbered would look up group with the wrong kind of number.
        for (auto& [terminal, actions] : state.terminal_actions)
            for (auto& action : actions)
                if (action.type == ParseAction::Type::Shift)
                    action.state = static_cast<uint32_t>(number[group[action.state]]);
        for (auto& [variable, target] : state.gotos)
            target = static_cast<uint32_t>(number[group[target]]);
        result.states.push_back(std::move(state));
    }
    return result;
}

}  // namespace

// Fails with the conflict text of Builder::run if there is one. Otherwise it merges states under
// two limits: no state may offer the external scanner a different set of tokens, and no token may
// be added beside one the lexer could confuse it with.
Result<ParseTable> build_parse_table(const PreparedGrammar& grammar, LexerBuilder& lexer)
{
    std::vector<std::vector<Item>> cores;
    auto table = Builder(grammar).run(&cores);
    if (!table)
        return table;
    const auto count = table->states.size();
    // Terminals whose presence decides what the external scanner is offered.
    std::set<uint32_t> scanner_terminals;
    // An external with an internal token is offered to the scanner through that token's id, so
    // that id counts as a scanner terminal as well.
    for (uint32_t e = 0; e < grammar.externals.size(); ++e) {
        const auto& external = grammar.externals[e];
        scanner_terminals.insert(external.internal
                                     ? terminal_id(grammar, Symbol{SymbolKind::Terminal, *external.internal})
                                     : terminal_id(grammar, Symbol{SymbolKind::External, e}));
    }
    // Where the grammar has a word token, a keyword is treated as that token, so overlap is judged
    // on the word. The terminal must be a token id, from 1 to the number of tokens, because one is
    // subtracted to get the index.
    const auto lexical_token = [&](uint32_t terminal) {
        const uint32_t token = terminal - 1;
        return grammar.tokens[token].is_keyword && grammar.word_token ? *grammar.word_token : token;
    };
    std::map<std::pair<uint32_t, uint32_t>, bool> overlap_cache;
    const auto overlaps = [&](uint32_t a, uint32_t b) {
        const uint32_t x = lexical_token(a);
        const uint32_t y = lexical_token(b);
        // The smaller index comes first, so the pairs (3, 7) and (7, 3) share one cache entry. Two
        // keywords both turn into the word token and overlap through x == y without asking the
        // lexer.
        auto key = std::minmax(x, y);
        auto it = overlap_cache.find(key);
        if (it == overlap_cache.end())
            it = overlap_cache.emplace(key, x == y || lexer.may_overlap(x, y)).first;
        return it->second;
    };
    // Whether `extra`, valid in one state only, can be added to a state offering `others`.
    const auto can_add = [&](uint32_t extra, const ParseState& other) {
        // End of input is no token of the lexer and cannot be confused with one, so it may be
        // added anywhere.
        if (extra == 0)
            return true;
        // Adding such a terminal would change what the scanner is offered in that state. Ids above
        // the token count are externals and have no lexer token to compare.
        if (scanner_terminals.contains(extra) || extra > grammar.tokens.size())
            return false;
        for (const auto& [terminal, actions] : other.terminal_actions)
            if (terminal != 0 && terminal <= grammar.tokens.size() && overlaps(extra, terminal))
                return false;
        return true;
    };
    // Tells whether two states of the same kernel can become one. Terminals they share need the
    // same actions in the same order, and a terminal in just one of them must pass can_add against
    // the other. Shift targets are not compared, as minimize separates states whose targets end up
    // in different groups.
    const auto compatible = [&](const ParseState& a, const ParseState& b) {
        for (const auto& [terminal, actions] : a.terminal_actions) {
            auto it = b.terminal_actions.find(terminal);
            if (it == b.terminal_actions.end()) {
                if (!can_add(terminal, b))
                    return false;
                continue;
            }
            if (actions.size() != it->second.size())
                return false;
            for (size_t i = 0; i < actions.size(); ++i) {
                const auto& x = actions[i];
                const auto& y = it->second[i];
                if (x.type != y.type || x.repetition != y.repetition || x.variable != y.variable ||
                    x.production != y.production)
                    return false;
            }
        }
        // Covers the opposite direction. Shared terminals were compared above, so just those
        // absent from a are left to test.
        for (const auto& [terminal, actions] : b.terminal_actions)
            if (!a.terminal_actions.contains(terminal) && !can_add(terminal, a))
                return false;
        return true;
    };
    // Pack the states of each core into groups of mutually compatible states.
    std::vector<uint32_t> group(count);
    std::map<std::vector<Item>, std::vector<std::vector<uint32_t>>> by_core;
    uint32_t next_group = 0;
    std::vector<uint32_t> group_of_pack;
    for (uint32_t s = 0; s < count; ++s) {
        auto& packs = by_core[cores[s]];
        bool placed = false;
        // A state joins the first pack in which it fits every member. Testing one member would not
        // do, since compatibility does not carry over: a state may suit two others that clash with
        // each other over overlapping tokens.
        for (auto& pack : packs) {
            if (std::all_of(pack.begin(), pack.end(),
                            [&](uint32_t m) { return compatible(table->states[s], table->states[m]); })) {
                group[s] = group[pack.front()];
                pack.push_back(s);
                placed = true;
                break;
            }
        }
        if (!placed) {
            packs.push_back({s});
            group[s] = next_group++;
        }
    }
    std::map<std::vector<Item>, uint32_t> core_ids;
    std::vector<uint32_t> core_of(count);
    // Gives equal kernels one number in order of appearance: kernels K, L, K become 0, 1, 0.
    // minimize stores this number as the core of each merged state.
    for (uint32_t s = 0; s < count; ++s)
        core_of[s] = core_ids.try_emplace(cores[s], static_cast<uint32_t>(core_ids.size())).first->second;
    return minimize(std::move(*table), std::move(group), core_of);
}

}  // namespace orv::parsergen
