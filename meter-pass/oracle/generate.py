#!/usr/bin/env python3
"""Random programs for the differential test of the metering forms: the shapes random C
generators rarely make and the metering must get right -- interpreter loops dispatched by
computed goto and by switch tables, loops whose latches the optimiser duplicates, deep
recursion, functions registered by load-time code (constructors storing pointers; in C++
a global std::function, a map filled by a registrar object, objects with virtual
functions) and threads. The same seed gives the same program.

    generate.py SEED OUTPUT_DIR     writes prog_SEED.c or prog_SEED.cpp, prints its path
"""
import random
import sys
from pathlib import Path

HEADER = """#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
"""

CXX_HEADER = """#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
"""

COMMON = """
static uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ull + (v >> 7); }
static void* volatile oracle_sink;
"""


class Program:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.seed = seed
        self.parts = []      # function definitions
        self.calls = []      # expressions main prints, in order
        self.cxx = False
        self.threads = False
        self.n = 0

    def name(self, stem):
        self.n += 1
        return f"{stem}_{self.n}"

    def arith(self, var, other):
        r = self.rng
        return r.choice([
            f"{var} = {var} * {r.randrange(3, 99, 2)}u + {r.randrange(1, 1000)}u;",
            f"{var} ^= {var} >> {r.randrange(1, 31)};",
            f"{var} += {other} & {r.randrange(1, 255)}u;",
            f"{var} = mix({var}, {other});",
            f"{var} -= ({var} << {r.randrange(1, 9)}) ^ {other};",
        ])

    # -- interpreter loops ------------------------------------------------------------
    def bytecode(self, ops):
        r = self.rng
        length = r.randrange(5, 14)
        code = [r.randrange(0, ops - 2) for _ in range(length)]
        code.insert(r.randrange(1, length), ops - 2)  # the conditional jump back
        code.append(ops - 1)                          # the end
        return code

    def interpreter(self, style):
        r = self.rng
        ops = r.randrange(5, 11)
        code = self.bytecode(ops)
        f = self.name("interp")
        rounds = r.randrange(200, 3000)
        handlers = []
        for op in range(ops - 2):
            body = " ".join(self.arith(r.choice("ab"), r.choice(["a", "b", "(uint64_t)pc"]))
                            for _ in range(r.randrange(1, 4)))
            if r.random() < 0.3:
                body += f" if (a & {1 << r.randrange(0, 6)}u) {{ {self.arith('b', 'a')} }}"
            if r.random() < 0.2:
                body += " mem[(a ^ b) & 7] = a; b += mem[pc & 7];"
            handlers.append(body)
        jump_body = "if (n-- > 0) pc = 0;"
        code_text = ", ".join(map(str, code))
        lines = [f"__attribute__((noinline)) static uint64_t {f}(uint64_t a, long n) {{",
                 f"  static const unsigned char code[] = {{{code_text}}};",
                 "  uint64_t b = 1, mem[8] = {0};", "  int pc = 0;"]
        if style == "goto-shared":
            labels = ", ".join(f"&&op{i}" for i in range(ops))
            lines += [f"  static void* const table[] = {{{labels}}};",
                      "dispatch:", "  goto *table[code[pc++]];"]
            for i, h in enumerate(handlers):
                lines.append(f"op{i}: {h} goto dispatch;")
            lines.append(f"op{ops - 2}: {jump_body} goto dispatch;")
            lines.append(f"op{ops - 1}: return a ^ b ^ mem[3];")
        elif style == "goto-threaded":
            labels = ", ".join(f"&&op{i}" for i in range(ops))
            lines += [f"  static void* const table[] = {{{labels}}};",
                      "  goto *table[code[pc++]];"]
            for i, h in enumerate(handlers):
                lines.append(f"op{i}: {h} goto *table[code[pc++]];")
            lines.append(f"op{ops - 2}: {jump_body} goto *table[code[pc++]];")
            lines.append(f"op{ops - 1}: return a ^ b ^ mem[3];")
        else:  # a dense switch: a jump table
            lines += ["  for (;;) {", "    switch (code[pc++]) {"]
            for i, h in enumerate(handlers):
                fall = r.random() < 0.25 and i + 1 < len(handlers)
                lines.append(f"      case {i}: {h}" + ("" if fall else " break;"))
            lines.append(f"      case {ops - 2}: {jump_body} break;")
            lines.append(f"      case {ops - 1}: return a ^ b ^ mem[3];")
            lines += ["      default: return 0;", "    }", "  }"]
        lines.append("}")
        self.parts.append("\n".join(lines))
        self.calls.append(f"{f}({r.randrange(1, 1 << 30)}u, {rounds})")

    # -- loops the optimiser duplicates ---------------------------------------------
    def tail_loops(self):
        r = self.rng
        f = self.name("loops")
        n = r.randrange(500, 20000)
        k = r.randrange(3, 17)
        lines = [f"__attribute__((noinline)) static uint64_t {f}(uint64_t h, int n) {{",
                 f"  uint64_t v[{k}];",
                 f"  for (int i = 0; i < {k}; ++i) v[i] = h + (uint64_t)i * {r.randrange(3, 999)}u;",
                 "  for (int i = 0; i < n; ++i) {",
                 f"    uint64_t x = v[i % {k}];"]
        for j in range(r.randrange(2, 5)):
            bit = 1 << r.randrange(0, 8)
            action = r.choice(["continue;", "goto tail;", "{ h += x; continue; }",
                               "{ if (h & 2) break; }"])
            if action == "{ if (h & 2) break; }":
                action = "{ if ((h & 0xfff) == 7) break; }"
            lines.append(f"    if (x & {bit}u) {{ {self.arith('h', 'x')} {action} }}")
        lines += [f"    {self.arith('h', 'x')}", "  tail:",
                  f"    v[i % {k}] = h ^ x;", "    h ^= h >> 3;", "  }",
                  "  int j = 0;",
                  f"  while (j < n / 4) {{ if (v[j % {k}] & 1) {{ ++j; h += 3; continue; }} "
                  f"h = mix(h, (uint64_t)j); j += 2; }}",
                  "  return h;", "}"]
        self.parts.append("\n".join(lines))
        self.calls.append(f"{f}({r.randrange(1, 1 << 30)}u, {n})")

    # -- deep recursion ------------------------------------------------------------------
    def recursion(self):
        r = self.rng
        f, g = self.name("down"), self.name("across")
        depth = r.randrange(20000, 100001)
        self.parts.append(f"""static uint64_t {g}(int d, uint64_t h);
__attribute__((noinline)) static uint64_t {f}(int d, uint64_t h) {{
  if (d <= 0) return h;
  if ((d & {r.choice([7, 15, 31])}) == 0) return {g}(d - 1, h * 3 + (uint64_t)d) + 1;
  return {f}(d - 1, h + (uint64_t)(d & 5)) ^ (uint64_t)(d & 3);
}}
__attribute__((noinline)) static uint64_t {g}(int d, uint64_t h) {{
  return {f}(d - 1, h ^ (uint64_t)d) * 5;
}}""")
        self.calls.append(f"{f}({depth}, {r.randrange(1, 1000)}u)")

    # -- work with heap use, for the registered functions ----------------------------------
    def heap_work(self):
        r = self.rng
        f = self.name("work")
        size = r.randrange(8, 200)
        self.parts.append(f"""__attribute__((noinline)) static uint64_t {f}(int n) {{
  uint64_t h = {r.randrange(1, 1 << 20)}u;
  for (int i = 0; i < n; ++i) {{
    uint64_t* p = (uint64_t*)malloc({size});
    oracle_sink = p;
    p[0] = h;
    {self.arith('h', '(uint64_t)i')}
    h += p[0] & 3;
    free(p);
  }}
  return h;
}}""")
        return f

    def registration_c(self):
        r = self.rng
        works = [self.heap_work() for _ in range(r.randrange(1, 4))]
        table = self.name("registered")
        ctor = self.name("register")
        stores = " ".join(f"{table}[{i}] = &{w};" for i, w in enumerate(works))
        self.parts.append(f"""static uint64_t (*{table}[{len(works)}])(int);
__attribute__((constructor)) static void {ctor}(void) {{ {stores} }}""")
        for i in range(len(works)):
            self.calls.append(f"{table}[{i}]({r.randrange(50, 1500)})")

    def registration_cxx(self):
        r = self.rng
        self.cxx = True
        w1, w2, w3 = self.heap_work(), self.heap_work(), self.heap_work()
        fn, reg, tasks = self.name("function"), self.name("registry"), self.name("tasks")
        self.parts.append(f"""static std::function<uint64_t(int)> {fn} = [](int n) {{
  std::vector<uint64_t> v(static_cast<size_t>(n % 64) + 1, 3);
  return {w1}(n) + v.size();
}};
static std::map<std::string, uint64_t (*)(int)>& {reg}() {{
  static std::map<std::string, uint64_t (*)(int)> m;
  return m;
}}
struct Registrar_{self.n} {{
  Registrar_{self.n}(const char* name, uint64_t (*f)(int)) {{ {reg}()[name] = f; }}
}};
static Registrar_{self.n} registrar_{self.n}("work", &{w2});
struct Task_{self.n} {{
  virtual ~Task_{self.n}() = default;
  virtual uint64_t run(int n) = 0;
}};
struct WorkTask_{self.n} : Task_{self.n} {{
  uint64_t run(int n) override {{ return {w3}(n) ^ static_cast<uint64_t>(n); }}
}};
static std::vector<std::unique_ptr<Task_{self.n}>> {tasks} = [] {{
  std::vector<std::unique_ptr<Task_{self.n}>> v;
  v.push_back(std::make_unique<WorkTask_{self.n}>());
  return v;
}}();""")
        self.calls.append(f"{fn}({r.randrange(50, 1500)})")
        self.calls.append(f"{reg}().at(\"work\")({r.randrange(50, 1500)})")
        self.calls.append(f"{tasks}.front()->run({r.randrange(50, 1500)})")

    # -- threads ---------------------------------------------------------------------------
    def threads_part(self):
        r = self.rng
        self.threads = True
        count = r.randrange(2, 5)
        body, spawn = self.name("thread_body"), self.name("in_threads")
        work = self.heap_work()
        self.parts.append(f"""struct Job_{self.n} {{ int n; uint64_t result; }};
static void* {body}(void* arg) {{
  struct Job_{self.n}* job = (struct Job_{self.n}*)arg;
  uint64_t h = (uint64_t)job->n;
  for (int i = 0; i < job->n; ++i) {{ {self.arith('h', '(uint64_t)i')} }}
  job->result = h + {work}(job->n / 4);
  return NULL;
}}
__attribute__((noinline)) static uint64_t {spawn}(int n) {{
  pthread_t t[{count}];
  struct Job_{self.n} jobs[{count}];
  for (int i = 0; i < {count}; ++i) {{
    jobs[i].n = n + i * 37;
    jobs[i].result = 0;
    if (pthread_create(&t[i], NULL, {body}, &jobs[i]) != 0) abort();
  }}
  uint64_t h = 0;
  for (int i = 0; i < {count}; ++i) {{ pthread_join(t[i], NULL); h = mix(h, jobs[i].result); }}
  return h;
}}""")
        self.calls.append(f"{spawn}({r.randrange(200, 4000)})")

    def build(self):
        r = self.rng
        features = [
            lambda: self.interpreter("goto-shared"),
            lambda: self.interpreter("goto-threaded"),
            lambda: self.interpreter("switch"),
            self.tail_loops, self.recursion, self.registration_c, self.registration_cxx,
            self.threads_part,
        ]
        # Every program has an interpreter; three or four more shapes at random.
        r.choice(features[:3])()
        for feature in r.sample(features, r.randrange(3, 5)):
            feature()
        # Work in main after everything else, so that a budget one short of the total
        # runs out at main's own commit (also after the threads have been joined).
        tail = self.name("tail")
        self.parts.append(f"""__attribute__((noinline)) static uint64_t {tail}(uint64_t h) {{
  for (int i = 0; i < 50; ++i) {{ {self.arith('h', '(uint64_t)i')} }}
  return h;
}}""")
        # The test renames main; in C++ it keeps C linkage so the harness finds it.
        main = ['extern "C" int main(int argc, char** argv);'] if self.cxx else []
        main += ["int main(int argc, char** argv) {", "  (void)argc; (void)argv;",
                "  uint64_t all = 0, r;"]
        for i, call in enumerate(self.calls):
            main.append(f"  r = {call};")
            main.append(f'  printf("r{i}=%llu\\n", (unsigned long long)r);')
            main.append("  all = mix(all, r);")
        main += [f"  printf(\"all=%llu\\n\", (unsigned long long){tail}(all));", "  return 0;", "}"]
        head = HEADER + (CXX_HEADER if self.cxx else "") + COMMON
        marker = "/* oracle: threads */\n" if self.threads else ""
        return marker + head + "\n\n".join(self.parts) + "\n\n" + "\n".join(main) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    seed = int(sys.argv[1])
    program = Program(seed)
    text = program.build()
    out = Path(sys.argv[2]) / f"prog_{seed}.{'cpp' if program.cxx else 'c'}"
    out.write_text(text)
    print(out)


if __name__ == "__main__":
    main()
