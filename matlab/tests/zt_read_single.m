function A = zt_read_single(path, shape)
% ZT_READ_SINGLE  A headerless little-endian float32 file as a single matrix
% of the given shape; an error when its size does not match.
fid = fopen(path, 'r', 'ieee-le');
if fid < 0
  error('zt:file', 'cannot open %s', path);
end
data = fread(fid, Inf, 'single=>single');
fclose(fid);
if numel(data) ~= prod(shape)
  error('zt:file', '%s holds %d floats, expected %d', path, numel(data), prod(shape));
end
A = reshape(data, shape);
end
