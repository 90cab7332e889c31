def make_tree(d):
    return [make_tree(d - 1), make_tree(d - 1)] if d else []


def check(t):
    return 1 + check(t[0]) + check(t[1]) if t else 1


def main():
    max_depth = 14
    long_lived = make_tree(max_depth)
    total = 0
    for d in range(4, max_depth + 1, 2):
        for _ in range(1 << (max_depth - d + 4)):
            total += check(make_tree(d))
    print(total + check(long_lived))


main()
