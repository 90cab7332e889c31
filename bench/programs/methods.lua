local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:move(dx, dy) self.x = self.x + dx self.y = self.y + dy end
function Point:dist2() return self.x * self.x + self.y * self.y end
local points = {}
for i = 1, 100 do points[i] = Point.new(i % 13, i % 17) end
local total = 0
for _ = 1, 10000 do
  for _, p in ipairs(points) do
    p:move(1, -1)
    total = total + p:dist2() % 7
  end
end
print(total)
