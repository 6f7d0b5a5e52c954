#include "tables.h"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

namespace orv::parsergen {

uint32_t terminal_count(const PreparedGrammar& grammar)
{
    uint32_t count = 1 + static_cast<uint32_t>(grammar.tokens.size());
    for (const auto& external : grammar.externals)
        if (!external.internal)
            ++count;
    return count;
}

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

class Bits {
public:
    explicit Bits(size_t size = 0) : m_words((size + 63) / 64, 0) {}
    void set(uint32_t i) { m_words[i / 64] |= uint64_t{1} << (i % 64); }
    bool test(uint32_t i) const { return (m_words[i / 64] >> (i % 64)) & 1; }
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
        for (size_t w = 0; w < m_words.size(); ++w)
            for (uint64_t word = m_words[w]; word; word &= word - 1)
                f(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
    }

private:
    std::vector<uint64_t> m_words;
};

struct Item {
    uint32_t production = 0; // global production number; the last one is the augmented start
    uint32_t dot = 0;
    friend bool operator==(const Item&, const Item&) = default;
    friend auto operator<=>(const Item&, const Item&) = default;
};

class Builder {
public:
    explicit Builder(const PreparedGrammar& grammar) : m_grammar(grammar) {}
    Result<ParseTable> run();

private:
    struct GlobalProduction {
        uint32_t variable;
        uint32_t index;
        const Production* production;
    };
    struct State {
        std::vector<Item> kernel;
        std::map<Item, Bits> lookaheads;
    };

    const Step* step_at(const Item& item) const;
    void compute_first();
    std::map<Item, Bits> closure(const State& state) const;
    Result<void> resolve(uint32_t state, uint32_t terminal, std::vector<ParseAction>& actions,
                         const std::map<Item, Bits>& items, std::vector<std::string>& errors);
    std::string involved_names(const std::set<uint32_t>& variables) const;
    uint32_t origin(uint32_t variable) const
    {
        return m_grammar.variables[variable].origin.value_or(variable);
    }

    const PreparedGrammar& m_grammar;
    uint32_t m_terminals = 0;
    std::vector<GlobalProduction> m_productions;
    std::vector<std::vector<uint32_t>> m_by_variable;
    std::vector<Bits> m_first;
    std::vector<bool> m_nullable;
    std::vector<State> m_states;
    std::map<std::vector<Item>, uint32_t> m_state_ids;
    Production m_start;
};

const Step* Builder::step_at(const Item& item) const
{
    const auto& steps = m_productions[item.production].production->steps;
    return item.dot < steps.size() ? &steps[item.dot] : nullptr;
}

void Builder::compute_first()
{
    const size_t count = m_grammar.variables.size();
    m_first.assign(count, Bits(m_terminals));
    m_nullable.assign(count, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& global : m_productions) {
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
            if (nullable && !m_nullable[global.variable]) {
                m_nullable[global.variable] = true;
                changed = true;
            }
        }
    }
}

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
        if (rest_nullable)
            follow.merge(items.at(item));
        for (uint32_t p : m_by_variable[step->symbol.index]) {
            const Item next{p, 0};
            auto [it, inserted] = items.try_emplace(next, Bits(m_terminals));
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
    if (reduces.empty() || (reduces.size() == 1 && !shift))
        return {};

    const auto production_of = [&](const ParseAction& a) -> const Production& {
        return m_grammar.variables[a.variable].productions[a.production];
    };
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
        std::vector<ParseAction> best;
        for (const auto& reduce : reduces) {
            bool beaten = false;
            for (const auto& other : reduces) {
                auto order = compare_precedence(m_grammar, reduce_precedence(reduce), reduce_precedence(other));
                if (order && *order < 0)
                    beaten = true;
            }
            if (!beaten)
                best.push_back(reduce);
        }
        reduces = std::move(best);
    }

    // Shift against reduce: compare with the precedences of the items that shift.
    std::vector<Item> shift_items;
    if (shift) {
        for (const auto& [item, lookahead] : items) {
            const Step* step = step_at(item);
            if (step && step->symbol.kind != SymbolKind::NonTerminal &&
                terminal_id(m_grammar, step->symbol) == terminal)
                shift_items.push_back(item);
        }
        std::vector<ParseAction> kept;
        for (const auto& reduce : reduces) {
            const auto precedence = reduce_precedence(reduce);
            bool all_lower = true;  // reduce loses against every shift item
            bool all_higher = true; // reduce beats every shift item
            bool all_equal = true;
            for (const auto& item : shift_items) {
                auto order = compare_precedence(m_grammar, precedence, step_at(item)->precedence);
                if (!order) {
                    all_lower = all_higher = all_equal = false;
                    break;
                }
                all_lower &= *order < 0;
                all_higher &= *order > 0;
                all_equal &= *order == 0;
            }
            if (all_higher) {
                kept.push_back(reduce);
                shift.reset();
                break;
            }
            if (all_lower)
                continue;
            if (all_equal && reduce_assoc(reduce) == Assoc::Left) {
                kept.push_back(reduce);
                shift.reset();
                break;
            }
            if (all_equal && reduce_assoc(reduce) == Assoc::Right)
                continue;
            kept.push_back(reduce);
        }
        reduces = std::move(kept);
    }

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

    std::set<uint32_t> reducing;
    for (const auto& reduce : reduces)
        reducing.insert(origin(reduce.variable));
    std::set<uint32_t> shifting;
    for (const auto& item : shift_items)
        if (item.dot > 0 && m_productions[item.production].variable < m_grammar.variables.size())
            shifting.insert(origin(m_productions[item.production].variable));
    if (shift && shifting.empty())
        for (const auto& item : shift_items)
            if (m_productions[item.production].variable < m_grammar.variables.size())
                shifting.insert(origin(m_productions[item.production].variable));
    for (const auto& declared : m_grammar.conflicts) {
        const auto in_declared = [&](uint32_t v) {
            return std::find(declared.begin(), declared.end(), m_grammar.variables[v].name) != declared.end();
        };
        const bool reduces_declared = std::all_of(reducing.begin(), reducing.end(), in_declared);
        const bool shift_declared = !shift || std::any_of(shifting.begin(), shifting.end(), in_declared);
        if (reduces_declared && shift_declared)
            return {};
    }

    std::string text = fmt::format("unresolved conflict in state {} on lookahead {}:\n", state,
                                   terminal == 0 ? std::string("end of input")
                                                 : [&] {
                                                       for (const auto& [item, la] : items) {
                                                           (void)la;
                                                           const Step* s = step_at(item);
                                                           if (s && s->symbol.kind != SymbolKind::NonTerminal &&
                                                               terminal_id(m_grammar, s->symbol) == terminal)
                                                               return symbol_name(m_grammar, s->symbol);
                                                       }
                                                       return fmt::format("token {}", terminal);
                                                   }());
    for (const auto& reduce : reduces)
        text += fmt::format("  reduce  {}\n", describe_production(m_grammar, reduce.variable,
                                                                  production_of(reduce), -1));
    for (const auto& item : shift_items) {
        const auto& global = m_productions[item.production];
        if (global.variable < m_grammar.variables.size())
            text += fmt::format("  shift   {}\n",
                                describe_production(m_grammar, global.variable, *global.production,
                                                    static_cast<int>(item.dot)));
    }
    std::set<uint32_t> all = reducing;
    all.insert(shifting.begin(), shifting.end());
    text += fmt::format("  give the rules a precedence or an associativity, or declare the "
                        "conflict [{}] in `conflicts`",
                        involved_names(all));
    errors.push_back(std::move(text));
    return {};
}

Result<ParseTable> Builder::run()
{
    m_terminals = terminal_count(m_grammar);
    m_by_variable.resize(m_grammar.variables.size());
    for (uint32_t v = 0; v < m_grammar.variables.size(); ++v)
        for (uint32_t i = 0; i < m_grammar.variables[v].productions.size(); ++i) {
            m_by_variable[v].push_back(static_cast<uint32_t>(m_productions.size()));
            m_productions.push_back({v, i, &m_grammar.variables[v].productions[i]});
        }
    m_start.steps.push_back(Step{Symbol{SymbolKind::NonTerminal, 0}, {}, Assoc::None, std::nullopt, ""});
    const auto start_production = static_cast<uint32_t>(m_productions.size());
    m_productions.push_back({static_cast<uint32_t>(m_grammar.variables.size()), 0, &m_start});
    compute_first();

    State start;
    start.kernel.push_back(Item{start_production, 0});
    Bits end(m_terminals);
    end.set(0);
    start.lookaheads.emplace(Item{start_production, 0}, end);
    m_states.push_back(std::move(start));
    m_state_ids.emplace(m_states[0].kernel, 0);

    std::deque<uint32_t> work{0};
    std::vector<bool> queued(1, true);
    while (!work.empty()) {
        const uint32_t s = work.front();
        work.pop_front();
        queued[s] = false;
        const auto items = closure(m_states[s]);
        // Successor kernels, by symbol: terminals first, then variables, in a fixed order.
        std::map<std::pair<int, uint32_t>, std::map<Item, Bits>> successors;
        for (const auto& [item, lookahead] : items) {
            const Step* step = step_at(item);
            if (!step)
                continue;
            const auto key = step->symbol.kind == SymbolKind::NonTerminal
                                 ? std::pair{1, step->symbol.index}
                                 : std::pair{0, terminal_id(m_grammar, step->symbol)};
            auto& kernel = successors[key];
            auto [it, inserted] = kernel.try_emplace(Item{item.production, item.dot + 1}, Bits(m_terminals));
            it->second.merge(lookahead);
        }
        for (auto& [symbol, kernel_items] : successors) {
            std::vector<Item> kernel;
            for (const auto& [item, la] : kernel_items)
                kernel.push_back(item);
            auto found = m_state_ids.find(kernel);
            uint32_t target;
            bool changed = false;
            if (found == m_state_ids.end()) {
                target = static_cast<uint32_t>(m_states.size());
                if (target >= 0xFFF0)
                    return fail("the grammar needs more than 65520 parse states");
                m_state_ids.emplace(kernel, target);
                State state;
                state.kernel = kernel;
                state.lookaheads = kernel_items;
                m_states.push_back(std::move(state));
                queued.push_back(false);
                changed = true;
            } else {
                target = found->second;
                for (const auto& [item, la] : kernel_items)
                    changed |= m_states[target].lookaheads.at(item).merge(la);
            }
            if (changed && !queued[target]) {
                queued[target] = true;
                work.push_back(target);
            }
        }
    }

    ParseTable table;
    table.states.resize(m_states.size());
    std::vector<std::string> errors;
    for (uint32_t s = 0; s < m_states.size(); ++s) {
        const auto items = closure(m_states[s]);
        auto& out = table.states[s];
        for (const auto& [item, lookahead] : items) {
            const auto& global = m_productions[item.production];
            const Step* step = step_at(item);
            if (step)
                continue;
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
        // Shifts and gotos: rebuild each successor kernel and look it up.
        std::map<std::pair<int, uint32_t>, std::vector<Item>> successors;
        for (const auto& [item, lookahead] : items) {
            const Step* step = step_at(item);
            if (!step)
                continue;
            const auto key = step->symbol.kind == SymbolKind::NonTerminal
                                 ? std::pair{1, step->symbol.index}
                                 : std::pair{0, terminal_id(m_grammar, step->symbol)};
            successors[key].push_back(Item{item.production, item.dot + 1});
        }
        for (auto& [symbol, kernel] : successors) {
            std::sort(kernel.begin(), kernel.end());
            kernel.erase(std::unique(kernel.begin(), kernel.end()), kernel.end());
            const uint32_t target = m_state_ids.at(kernel);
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
                return a.type > b.type; // accept and reduce before shift
            });
            if (auto ok = resolve(s, terminal, actions, items, errors); !ok)
                return tl::unexpected(ok.error());
        }
        std::erase_if(out.terminal_actions, [](const auto& entry) { return entry.second.empty(); });
    }
    if (!errors.empty()) {
        std::string text;
        const size_t shown = std::min<size_t>(errors.size(), 8);
        for (size_t i = 0; i < shown; ++i)
            text += (i ? "\n" : "") + errors[i];
        if (errors.size() > shown)
            text += fmt::format("\n... and {} more conflicts", errors.size() - shown);
        return fail(text);
    }
    return table;
}

} // namespace

Result<ParseTable> build_parse_table(const PreparedGrammar& grammar)
{
    return Builder(grammar).run();
}

} // namespace orv::parsergen
