class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def move(self, dx, dy):
        self.x = self.x + dx
        self.y = self.y + dy

    def dist2(self):
        return self.x * self.x + self.y * self.y


def main():
    points = [Point(i % 13, i % 17) for i in range(1, 101)]
    total = 0
    for _ in range(10000):
        for p in points:
            p.move(1, -1)
            total = total + p.dist2() % 7
    print(total)


main()
