local function make_tree(d)
  if d == 0 then return {} end
  return {make_tree(d - 1), make_tree(d - 1)}
end

local function check(t)
  if t[1] == nil then return 1 end
  return 1 + check(t[1]) + check(t[2])
end

local max_depth = 14
local long_lived = make_tree(max_depth)
local sum = 0
for d = 4, max_depth, 2 do
  for _ = 1, 1 << (max_depth - d + 4) do sum = sum + check(make_tree(d)) end
end
print(sum + check(long_lived))
